#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class EngineEvents;
class QTimer;

// The tunnel's local proxy and UDP gateway listen on fixed ports of 127.0.0.1 for every program of this
// computer; a second client on the machine (another user's, most often) finds them held by the first. The
// session and the tunnel work all the same (each service serves its tunnel over links of its own); only other
// programs cannot use this client's services there. The terminal gets one line a run that says so, naming
// every port lost at the start (they are reported a moment apart), rather than the services' own errors.
class TunnelPortsNotice : public QObject
{
    Q_OBJECT
public:
    // How long after the first lost port the line waits for the others.
    static constexpr int kGatherMs = 1000;

    explicit TunnelPortsNotice(EngineEvents *events, QObject *parent = nullptr);

    // The line for the ports lost so far (empty when none).
    QString line() const;

private:
    void portLost(int service, int port, int error);

    QStringList m_ports;
    QStringList m_services;
    QTimer *m_timer = nullptr;
    bool m_said = false;
};
