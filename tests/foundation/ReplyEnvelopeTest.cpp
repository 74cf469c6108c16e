// The web-service reply envelope: success, failure texts and bodies that are not an object.
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "CommonTool/ReplyEnvelope.h"

namespace {

// One row of the table: a reply body and the envelope expected from it. On success the failure
// text is empty; on failure the result is Undefined, even if the body carried one.
struct EnvelopeCase
{
    // Also becomes part of the test's name, for which gtest wants unique texts of letters, digits
    // and underscores.
    const char *name;
    QByteArray body;
    bool ok;
    QJsonValue result;
    QString failureText;
};

// gtest finds this by the argument's type, so it has to stay in the same namespace as
// EnvelopeCase. Failures then show the row's name instead of a dump of its bytes.
void PrintTo(const EnvelopeCase &c, std::ostream *os) { *os << c.name; }

class ReplyEnvelopeCases : public ::testing::TestWithParam<EnvelopeCase>
{
};

TEST_P(ReplyEnvelopeCases, ParsesTheBody)
{
    const EnvelopeCase &c = GetParam();
    const ReplyEnvelope envelope = ReplyEnvelope::parse(c.body);
    EXPECT_EQ(envelope.ok, c.ok);
    // QJsonValue keeps Null and Undefined apart, and the envelope relies on it: "result":null is a
    // success with a null result, while a reply without the member is a failure.
    EXPECT_EQ(envelope.result, c.result);
    // Compared as std::string so that a mismatch prints as readable text.
    EXPECT_EQ(envelope.failureText.toStdString(), c.failureText.toStdString());
}

// The two fallback texts mark different failures: kNoActivity for a JSON object without a usable
// message, kDataError for a body that is not a JSON object, such as an array or an HTML page.
const QString kNoActivity = QStringLiteral("暂无活动");
const QString kDataError = QStringLiteral("数据异常");

// Success takes both a retcode that is the number 0 and a result member. Otherwise a message that
// is not empty is passed on, and a number becomes its text, so 404 gives "404". White space around
// the object is accepted, but a stray x in front makes it a data error.
INSTANTIATE_TEST_SUITE_P(
    Envelope, ReplyEnvelopeCases,
    ::testing::Values(
        EnvelopeCase{"number_zero", R"({"retcode":0,"result":{"a":1}})", true, QJsonObject{{"a", 1}}, {}},
        EnvelopeCase{"real_zero", R"({"retcode":0.0,"result":[1]})", true, QJsonArray{1}, {}},
        EnvelopeCase{"text_zero_is_no_success", R"({"retcode":"0","result":"x","message":"稍后再试"})", false,
                     QJsonValue(QJsonValue::Undefined), QStringLiteral("稍后再试")},
        EnvelopeCase{"text_zero_without_message", R"({"retcode":"0","result":"x"})", false,
                     QJsonValue(QJsonValue::Undefined), kNoActivity},
        EnvelopeCase{"null_result_is_a_result", R"({"retcode":0,"result":null})", true, QJsonValue(QJsonValue::Null), {}},
        EnvelopeCase{"white_space_around", " \n{\"retcode\":0,\"result\":2}\r\n", true, QJsonValue(2), {}},
        EnvelopeCase{"zero_without_result", R"({"retcode":0,"message":"没有数据"})", false, QJsonValue(QJsonValue::Undefined),
                     QStringLiteral("没有数据")},
        EnvelopeCase{"failure_message", R"({"retcode":3,"result":1,"message":"余额不足"})", false,
                     QJsonValue(QJsonValue::Undefined), QStringLiteral("余额不足")},
        EnvelopeCase{"failure_without_message", R"({"retcode":1})", false, QJsonValue(QJsonValue::Undefined), kNoActivity},
        EnvelopeCase{"empty_message", R"({"retcode":1,"message":""})", false, QJsonValue(QJsonValue::Undefined), kNoActivity},
        EnvelopeCase{"null_message", R"({"retcode":1,"message":null})", false, QJsonValue(QJsonValue::Undefined), kNoActivity},
        EnvelopeCase{"number_message", R"({"retcode":1,"message":404})", false, QJsonValue(QJsonValue::Undefined),
                     QStringLiteral("404")},
        EnvelopeCase{"missing_retcode", R"({"result":1})", false, QJsonValue(QJsonValue::Undefined), kNoActivity},
        EnvelopeCase{"text_other_than_zero", R"({"retcode":"00x","result":1})", false, QJsonValue(QJsonValue::Undefined),
                     kNoActivity},
        EnvelopeCase{"boolean_false_is_not_zero", R"({"retcode":false,"result":1})", false,
                     QJsonValue(QJsonValue::Undefined), kNoActivity},
        EnvelopeCase{"array", R"([{"retcode":0,"result":1}])", false, QJsonValue(QJsonValue::Undefined), kDataError},
        EnvelopeCase{"not_json", "<html>502</html>", false, QJsonValue(QJsonValue::Undefined), kDataError},
        EnvelopeCase{"noise_around_the_object", "x{\"retcode\":0,\"result\":1}", false, QJsonValue(QJsonValue::Undefined),
                     kDataError},
        EnvelopeCase{"empty_body", "", false, QJsonValue(QJsonValue::Undefined), kDataError}),
    [](const ::testing::TestParamInfo<EnvelopeCase> &info) { return std::string(info.param.name); });

TEST(ReplyEnvelope, RetcodeReadings)
{
    struct Row
    {
        QJsonValue retcode;
        bool isZero;      // the envelope's rule: the number 0 only
        bool readsAsZero; // read as an integer: the text "0" too
    };
    // The two readings differ only for texts: "0" and " 0 " read as zero but are not the number 0.
    // Nothing is rounded or converted on the way: 0.5 is not cut down to 0, "0.0" is no integer
    // text, and false, null and a missing value are not zero under either reading. Negative zero
    // equals 0 and passes both.
    const Row rows[] = {
        {QJsonValue(0), true, true},
        {QJsonValue(-0.0), true, true},
        {QJsonValue(QStringLiteral("0")), false, true},
        {QJsonValue(QStringLiteral(" 0 ")), false, true},
        {QJsonValue(1), false, false},
        {QJsonValue(0.5), false, false},
        {QJsonValue(QStringLiteral("")), false, false},
        {QJsonValue(QStringLiteral("0.0")), false, false},
        {QJsonValue(QStringLiteral("1")), false, false},
        {QJsonValue(false), false, false},
        {QJsonValue(), false, false},
        {QJsonValue(QJsonValue::Undefined), false, false},
    };
    for (const Row &row : rows) {
        // Puts the row's value into a failure message, since the rows have no names.
        SCOPED_TRACE(row.retcode.toVariant().toString().toStdString());
        EXPECT_EQ(ReplyEnvelope::retcodeIsZero(row.retcode), row.isZero);
        EXPECT_EQ(ReplyEnvelope::retcodeReadsAsZero(row.retcode), row.readsAsZero);
    }
}

} // namespace
