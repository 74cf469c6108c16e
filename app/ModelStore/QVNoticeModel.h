#pragma once

#include "ModelStore/NXDBModel.h"

// A notice shown to the signed-in account, kept in the model database (table QVNoticeModel).
// Every field is text; `status` "1" is unread and "0" read.
class QVNoticeModel final : public NXRecord<QVNoticeModel>
{
public:
    QString account;
    QString id;
    QString title;
    QString type;
    QString text;
    QString sender;
    QString mode;
    QString num;
    QString extra_text;
    QString status;
    QString time;

    static const NXRecordType &recordType();

    // A notice from a dictionary whose keys are the property names; other keys are ignored.
    static Ptr fromDictionary(const QVariantMap &dictionary);
};
