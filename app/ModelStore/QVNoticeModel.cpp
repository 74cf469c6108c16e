/*
 * Binds each stored property name to its member once, in recordType(), and fills a notice from a
 * dictionary by walking that same list. A property added to the list is therefore picked up by
 * fromDictionary without further code.
 */
#include "ModelStore/QVNoticeModel.h"

const NXRecordType &QVNoticeModel::recordType()
{
    // Built on the first call and shared afterwards; C++ makes this initialisation safe when
    // several threads arrive together.
    static const NXRecordType type = NXRecordType::declare<QVNoticeModel>(
        QStringLiteral("QVNoticeModel"),
        {
            nxProperty(QStringLiteral("account"), &QVNoticeModel::account),
            nxProperty(QStringLiteral("id"), &QVNoticeModel::id),
            nxProperty(QStringLiteral("title"), &QVNoticeModel::title),
            nxProperty(QStringLiteral("type"), &QVNoticeModel::type),
            nxProperty(QStringLiteral("text"), &QVNoticeModel::text),
            nxProperty(QStringLiteral("sender"), &QVNoticeModel::sender),
            nxProperty(QStringLiteral("mode"), &QVNoticeModel::mode),
            nxProperty(QStringLiteral("num"), &QVNoticeModel::num),
            nxProperty(QStringLiteral("extra_text"), &QVNoticeModel::extra_text),
            nxProperty(QStringLiteral("status"), &QVNoticeModel::status),
            nxProperty(QStringLiteral("time"), &QVNoticeModel::time),
        });
    return type;
}

QVNoticeModel::Ptr QVNoticeModel::fromDictionary(const QVariantMap &dictionary)
{
    auto notice = std::make_shared<QVNoticeModel>();
    for (const NXPropertyInfo &property : recordType().properties) {
        const auto it = dictionary.constFind(property.name);
        // An absent key leaves the member a null string. A present value is turned into text
        // first, so the number 5 is stored as "5".
        if (it != dictionary.constEnd())
            property.set(*notice, QVariant(it->toString()));
    }
    return notice;
}
