/*
 * Gives the guide pages and the help menu one shared set of names: the notifications that link one
 * page to the next, the keys of stored settings, and the spoken words for button pictures. Senders
 * and makeGuidePage compare these strings by value, so a name changed here changes on both sides
 * at once.
 */
#pragma once

#include <QHash>
#include <QString>

// The notifications of the help guide and the daily quiz.
namespace GuideNames {
inline const QString kHelpGuideFirst = QStringLiteral("kNotificationName_HelpGuideFirst");
inline const QString kHelpGuideImageQuality = QStringLiteral("kNotificationName_HelpGuideImageQuality");
inline const QString kHelpGuideTempLeave = QStringLiteral("kNotificationName_HelpGuideTempLeave");
inline const QString kHelpGuideTimePlime = QStringLiteral("kNotificationName_HelpGuideTimePlime");
inline const QString kHelpGuideDownMachine = QStringLiteral("kNotificationName_HelpGuideDownMachine");
inline const QString kHelpGuideHelp = QStringLiteral("kNotificationName_HelpGuideHelp");
inline const QString kHelpGuideCloudStorage = QStringLiteral("kNotificationName_HelpGuideCloudStorage");
inline const QString kRemoveQuesAndAnswerView = QStringLiteral("kNotificationName_RemoveQuesAndAnswerView");
// Key under which postNext puts the page's going-on flag into the notification's map.
inline const QString kIsNextPage = QStringLiteral("isNextPage");
inline const QString kAnswerResult = QStringLiteral("answerResult");
// The tour was completed once on this installation.
inline const QString kHelpGuideKey = QStringLiteral("kUserDefaultsKey_HelpGuide");
// Both factors are canvas size over page size, so they are divisors: a larger factor means a
// smaller page.
inline const QString kScaleWidthKey = QStringLiteral("scaleWidth");
inline const QString kScaleHeightKey = QStringLiteral("scaleHeight");

// The words drawn on a button picture of the guide and the help menu (what a screen reader says of it).
inline QString wordsOfPicture(const QString &picture)
{
    // Built on the first call and kept for the life of the process. The key is the plain picture
    // name, without the "s" of the pointer-over picture.
    static const QHash<QString, QString> kWords = {
        {QStringLiteral("diancuole"), QStringLiteral("点错了")},   {QStringLiteral("lianxikefu"), QStringLiteral("联系客服")},
        {QStringLiteral("guanyuxiaji"), QStringLiteral("关于下机")}, {QStringLiteral("guanyuguaji"), QStringLiteral("关于挂机")},
        {QStringLiteral("guanyuzanli"), QStringLiteral("关于暂离")}, {QStringLiteral("huazhibuhao"), QStringLiteral("画质不好")},
        {QStringLiteral("haode"), QStringLiteral("好的")},         {QStringLiteral("mingbaile"), QStringLiteral("明白了")},
        {QStringLiteral("laotie"), QStringLiteral("老铁，跳过")},   {QStringLiteral("zhijiao"), QStringLiteral("请指教")},
        {QStringLiteral("youdaoli"), QStringLiteral("有道理")},     {QStringLiteral("gaoci"), QStringLiteral("告辞")},
        {QStringLiteral("zhidaole"), QStringLiteral("知道了")},
    };
    // A picture that is not in the table gives an empty string, so a new button picture needs its
    // entry here to have a spoken name.
    return kWords.value(picture);
}
} // namespace GuideNames
