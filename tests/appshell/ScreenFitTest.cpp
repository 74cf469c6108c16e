// The desktop's scale as its settings manager publishes it (an XSETTINGS property another program writes): read
// whatever the byte order and the settings before it (a string's bytes padded to four), and nothing read from
// bytes that are not whole.

#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include "Shell/ScreenFit.h"

namespace {

// An XSETTINGS property: settings given as (type, name, value bytes), in the byte order asked.
class Settings
{
public:
    explicit Settings(bool bigEndian) : m_big(bigEndian) {}

    Settings &integer(const QByteArray &name, qint32 value) { return add(0, name, number(quint32(value))); }
    Settings &string(const QByteArray &name, const QByteArray &text)
    {
        return add(1, name, number(quint32(text.size())) + padded(text));
    }
    Settings &colour(const QByteArray &name) { return add(2, name, QByteArray(8, '\x7f')); }
    // The count of settings the header claims, when it is to lie.
    Settings &claiming(quint32 count)
    {
        m_claimed = count;
        return *this;
    }

    QByteArray bytes() const
    {
        QByteArray header(1, m_big ? '\1' : '\0');
        header += QByteArray(3, '\0') + number(7) + number(m_claimed ? m_claimed : m_count);
        return header + m_body;
    }

private:
    QByteArray number(quint32 value) const
    {
        QByteArray out(4, '\0');
        if (m_big)
            qToBigEndian(value, out.data());
        else
            qToLittleEndian(value, out.data());
        return out;
    }
    static QByteArray padded(QByteArray bytes)
    {
        while (bytes.size() % 4)
            bytes += '\0';
        return bytes;
    }
    Settings &add(char type, const QByteArray &name, const QByteArray &value)
    {
        QByteArray length(2, '\0');
        if (m_big)
            qToBigEndian(quint16(name.size()), length.data());
        else
            qToLittleEndian(quint16(name.size()), length.data());
        m_body += QByteArray(1, type) + QByteArray(1, '\0') + length + padded(name) + number(1) + value;
        ++m_count;
        return *this;
    }

    bool m_big;
    quint32 m_count = 0;
    quint32 m_claimed = 0;
    QByteArray m_body;
};

TEST(ScreenFitSettings, ReadsTheDesktopsDpiAndNothingFromBrokenBytes)
{
    const QByteArray wholeLittle = Settings(false)
                                       .string("Net/ThemeName", "Adwaita-dark")
                                       .colour("Gtk/Colour")
                                       .integer("Xft/DPI", 144 * 1024)
                                       .bytes();
    const struct
    {
        const char *what;
        QByteArray bytes;
        double dpi;
    } cases[] = {
        {"after a string and a colour", wholeLittle, 144},
        // A theme name of seven letters is padded to eight: the next setting starts past the padding.
        {"after a string padded to four bytes", Settings(false).string("Net/ThemeName", "Adwaita").integer("Xft/DPI", 120 * 1024).bytes(), 120},
        {"most significant byte first", Settings(true).integer("Xft/Antialias", 1).integer("Xft/DPI", 192 * 1024).bytes(), 192},
        {"a fraction of a dot", Settings(false).integer("Xft/DPI", 122880 + 512).bytes(), 120.5},
        {"left to the default", Settings(false).integer("Xft/DPI", -1).bytes(), 0},
        {"not there", Settings(false).integer("Xft/Hinting", 1).bytes(), 0},
        {"empty", QByteArray(), 0},
        {"cut inside the value", wholeLittle.left(wholeLittle.size() - 2), 0},
        {"cut inside a name", wholeLittle.left(20), 0},
        {"a string longer than the bytes", Settings(false).string("Net/ThemeName", "x").integer("Xft/DPI", 96 * 1024).bytes().replace(20 + 16, 4, QByteArray("\xff\xff\xff\x7f", 4)), 0},
        {"more settings claimed than there are", Settings(false).integer("Xft/Hinting", 1).claiming(1000000).bytes(), 0},
        {"an unknown type", Settings(false).integer("Xft/DPI", 96 * 1024).bytes().replace(12, 1, "\x09"), 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ScreenFit::settingsDpi(c.bytes), c.dpi) << c.what;
}

} // namespace
