#pragma once

#include <QString>
#include <QVariant>

class ICredentialStore;

// The reader of config.plist: the automatic login (switch and account), the session's picture settings and
// the distribution channel. Each user makes a fresh instance and reads the file into it; the fields are a
// snapshot and setting them changes only the instance.
//
// The password of the automatic login is not kept in the file: ConfigRead takes it from the credential
// store, under the file's user name. A clear-text "password" left in a file is ignored.
class ConfigTool
{
public:
    // config.plist in the user's configuration folder.
    static QString defaultPath();

    // Fills every field from the property list at the path: booleans from whatever the key holds (a
    // boolean, a number, or a text such as "1" or "YES"), texts as stored. A missing file, a file whose root
    // is not a dictionary, or a missing key leaves the field false or empty.
    void ConfigRead(const QString &path, ICredentialStore *credentials = nullptr);

    bool isAutoLogin = false;
    QString password;
    QString userName;
    bool ImageQuality = false;
    QString Fps;
    QString InternetSpeed;
    bool MouseMode = false;
    QString channel;
    // "tunnelAllowLan": the tunnel lets the cloud computer reach private LAN addresses (off when absent).
    bool tunnelAllowLan = false;

    // The truth value of a stored object, as a property list's reader takes it: true booleans, non-zero
    // numbers, and texts whose first significant character (after blanks, a sign and leading zeros) is
    // Y, y, T, t or a digit 1 to 9.
    static bool boolValue(const QVariant &value);
};
