#pragma once

#include <QString>
#include <QVariant>

class ICredentialStore;

// The reader and writer of config.plist: the automatic login (switch and account), the session's picture
// settings and the distribution channel. Each user makes a fresh instance and reads the file into it; the
// fields are a snapshot and setting them changes only the instance.
//
// The configuration as shipped lies read-only in the resources (shippedPath()); the user's own file
// (defaultPath(), mode 0600) is made from it on the first write. Reading the user's file reads it over the
// shipped one, and the channel always comes from the shipped one.
//
// No password is ever in the file: the automatic login's password lives in the credential store under
// the file's user name. A clear-text "password" left in a file is ignored and dropped at the next write.
class ConfigTool
{
public:
    static constexpr const char *kAutoLoginType = "AutoLoginType";
    static constexpr const char *kSetImageType = "setImage";
    // Posted at launch when the configuration asks for an automatic login: {"account", "password"}.
    static constexpr const char *kAutoLoginNotification = "kNotificationName_autoLogin";

    // config.plist in the user's configuration folder.
    static QString defaultPath();
    // The configuration as shipped (resources).
    static QString shippedPath();

    // Fills every field from the property list at the path: booleans from whatever the key holds (a
    // boolean, a number, or a text such as "1" or "YES"), texts as stored. A missing file, a file whose root
    // is not a dictionary, or a missing key leaves the field false or empty. For defaultPath() the shipped
    // configuration lies under the file and gives the channel. The password comes from the credential
    // store under the user name; with no store, or one that cannot keep passwords, there is none and
    // isAutoLogin reads false.
    void ConfigRead(const QString &path, ICredentialStore *credentials = nullptr);

    // Rewrites the user's file in one mode, keeping every other key as stored:
    //  "AutoLoginType": isAutoLogin, userName (the password goes to the credential store while the
    //                   automatic login is on; turning it off forgets the stored password unless the
    //                   account is among the remembered accounts beside the file);
    //  "setImage":      ImageQuality, Fps, InternetSpeed, MouseMode;
    //  any other type:  nothing changes (the file is still written).
    // The channel is never changed. Made from the shipped configuration when missing or unreadable.
    // False (with a debug line) when the file could not be written; the caches copy follows a successful
    // write.
    static bool ConfigWrite(bool autoLogin, const QString &password, const QString &userName, bool imageQuality,
                            const QString &fps, const QString &internetSpeed, bool mouseMode, const QString &type,
                            ICredentialStore *credentials = nullptr, const QString &path = defaultPath());

    // After each successful write a copy of the shipped configuration (not the file just written) is put
    // at cachesCopyPath() in the application's cache folder; nothing in the client reads it.
    static QString cachesCopyPath();
    // Replaces the copy with the shipped configuration; the folders on the way are not made. False, with
    // a debug line, when the copy fails.
    static bool copyBundle();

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
