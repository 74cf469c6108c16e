#pragma once
// Which of Qt's windowing platforms the client asks for. In a Wayland session with an X server beside it
// (XWayland), the client runs as an X client: the session's mouse mode reads raw motion and holds the pointer
// through X (XWayland turns both into the compositor's relative-pointer and pointer-constraint protocols),
// and the session picture is drawn through X shared memory. Qt has no public interface to those Wayland
// protocols, so a native Wayland client could neither hold the pointer nor read relative motion. When no X
// server answers, Qt goes on to Wayland and the client runs there, with mouse mode unable to hold the
// pointer (said on stderr). A platform the user asked for (QT_QPA_PLATFORM, -platform) always wins.

class DisplayPlatform
{
public:
    // Before the application object: asks Qt for X first when this is a Wayland session with an X display.
    DisplayPlatform();
    // After the application object: takes the request out of the environment again, so that programs the
    // client starts choose for themselves, and says when the client runs as a native Wayland client.
    void applicationMade();

    // Whether the constructor asked for X.
    bool choseX() const { return m_choseX; }

private:
    bool m_choseX = false;
};
