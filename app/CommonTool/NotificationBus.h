#pragma once

#include <QString>

// Reading the notification bus of HelpMethod.h: how many observers a name has right now. For the checks of
// the assembled client (every notification the client promises to observe has an observer).
int Notification_observerCount(const QString &name);
