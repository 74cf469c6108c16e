#pragma once

#include <QByteArray>
#include <QCursor>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <optional>

// The cursor-scheme tool: turns cursor descriptions into cursors and shows them in place of a named cursor.
// The desktop's own cursors are never changed: a registered cursor replaces the named one in this
// application's windows only (the arrow, "com.apple.coregraphics.Arrow", on every top-level window).
// Main thread.
class ApplyTool
{
public:
    static constexpr const char *kArrowIdentifier = "com.apple.coregraphics.Arrow";

    static ApplyTool *shareApplyInstance();

    // The bytes of a block written as "<" + hex digit groups separated by blanks + ">": blanks and the
    // enclosing characters dropped, two hex digits per byte. Empty for a text that is not such a block.
    static QByteArray dataWithHexString(const QString &text);

    // Registers the description's picture ("Representations": a list with one PNG (or other image) byte
    // block; "HotSpotX", "HotSpotY", "PointsWide", "PointsHigh") under the identifier and shows it in place
    // of that cursor. With keepPixels false the picture is first redrawn as 32-bit RGBA of its own pixel
    // size. False, with the debug line "bad seed", when the description or the identifier is missing; false
    // when the picture does not decode.
    bool applyCapeForIdentifier(const QVariantMap &description, const QString &identifier, bool keepPixels);

    // The cursor registered under the identifier, if any.
    std::optional<QCursor> cursorFor(const QString &identifier) const;

private:
    QHash<QString, QCursor> m_cursors;
};
