#pragma once

#include <QString>

// The signed-in user's record as the platform sends it. Texts may be absent (null). The password stays in
// memory only.
struct QVUser
{
    QString account;
    QString uid;
    QString wechatUid;
    QString qqUid;
    QString pwd;
    int loginType = 0; // 0 account, 1 WeChat, 2 QQ
};
