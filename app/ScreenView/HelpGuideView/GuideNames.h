#pragma once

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
inline const QString kIsNextPage = QStringLiteral("isNextPage");
inline const QString kAnswerResult = QStringLiteral("answerResult");
// The tour was completed once on this installation.
inline const QString kHelpGuideKey = QStringLiteral("kUserDefaultsKey_HelpGuide");
inline const QString kScaleWidthKey = QStringLiteral("scaleWidth");
inline const QString kScaleHeightKey = QStringLiteral("scaleHeight");
} // namespace GuideNames
