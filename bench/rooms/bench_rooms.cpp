// One paint of the machine-room map: the country outline with its lit regions, and the panel's dots, into
// an offscreen image of the page's size.
//   bench_rooms [--benchmark_filter=...]
// The user defaults live in a temporary home folder (QV_HOME_OVERRIDE), never in the user's profile.
#include <QApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "CommonTool/HelpMethod.h"
#include "Moudule/Setting/NewSetting/QVSetView.h"
#include "Moudule/Setting/RoomRecord.h"
#include "Platform/UserDefaultsStore.h"

namespace {

void storeRooms()
{
    // The municipalities 北京, 上海 and 重庆 carry the same name as province and city.
    const char *places[][2] = {{"湖南省", "长沙市"}, {"北京市", "北京市"}, {"上海市", "上海市"}, {"广东省", "广州市"},
                               {"浙江省", "杭州市"}, {"四川省", "成都市"}, {"湖北省", "武汉市"}, {"江苏省", "南京市"},
                               {"陕西省", "西安市"}, {"辽宁省", "沈阳市"}, {"重庆市", "重庆市"}, {"山东省", "济南市"}};
    QVariantList rooms;
    int i = 0;
    for (const auto &p : places) {
        const QJsonObject details{{"province", QString::fromUtf8(p[0])}, {"city", QString::fromUtf8(p[1])}, {"game_example", "x"}};
        // With i from 0 to 11, the ids run from 101 to 112 and the pings from 10 to 109; only the
        // sixth room (i = 5, 成都市) gets state 0. Both mIDC values are JSON text held in a string,
        // not nested maps.
        rooms.append(QVariantMap{{"mMid", 101 + i}, {"mName", QStringLiteral("机房%1").arg(i)}, {"mPing", 10 + 9 * i},
                                 {"mIdcState", i == 5 ? 0 : 1},
                                 {"mIDC_details", QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact))},
                                 {"mIDC_config", "{\"idc_config\":[{\"hw_config_typename\":\"标准\"}]}"}});
        ++i;
    }
    UserDefaults_save(rooms, RoomKeys::kTestSpeedData);
}

void BM_MapPagePaint(benchmark::State &state)
{
    // The page and the image are made once, outside the loop, so building them is not timed.
    QVSetView page(QVSetView::Actions{});
    page.resize(810, 570);
    QImage image(page.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        page.render(&painter);
        // Ends painting before the pixels are handed to DoNotOptimize, and leaves the image free
        // for the next pass's painter.
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_MapPagePaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Declared before app, so it is destroyed after it and the folder outlasts the application.
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    // QApplication picks its platform plugin when constructed, so this must come first; a value
    // set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(home.filePath(QStringLiteral("UserDefaults.plist"))));
    // The page is built inside the benchmark, so the rooms must be stored before it runs.
    storeRooms();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UserDefaultsStore::setStandard(nullptr);
    return 0;
}
