/*
 * Turns the engine's tunnelServiceFailed signals into one warning per object. The first loss
 * starts a one-shot timer, losses that come while it runs join the same two lists, and at its
 * timeout line() words them all together. From then on m_said is set, and portLost() writes only
 * its debug line.
 */
#include "Shell/TunnelPortsNotice.h"

#include <QTimer>
#include <QtDebug>

#include <cstring>

#include "Engine/Events/EngineEvents.h"
#include "vomessage.h"

TunnelPortsNotice::TunnelPortsNotice(EngineEvents *events, QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(kGatherMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_said = true;
        qWarning("%s", qPrintable(line()));
    });
    if (events)
        connect(events, &EngineEvents::tunnelServiceFailed, this, &TunnelPortsNotice::portLost);
}

void TunnelPortsNotice::portLost(int service, int port, int error)
{
    qDebug("tunnel service %d: 127.0.0.1:%d is held by another program (%s)", service, port, std::strerror(error));
    if (m_said)
        return;
    const QString name = service == UC::TunnelServiceProxy ? QStringLiteral("local proxy") : QStringLiteral("UDP gateway");
    // The name is the key: a service reported again adds neither name nor port, so the two lists
    // keep the same length and order.
    if (!m_services.contains(name)) {
        m_services.append(name);
        m_ports.append(QString::number(port));
    }
    // A running timer is not restarted, so later losses cannot push the warning back.
    if (!m_timer->isActive())
        m_timer->start();
}

QString TunnelPortsNotice::line() const
{
    if (m_ports.isEmpty())
        return QString();
    return QStringLiteral("qvclient: 127.0.0.1:%1 %2 held by another program (perhaps another user's client): other "
                          "programs of this computer cannot use this client's %3 there; the session and its "
                          "tunnel are not affected")
        .arg(m_ports.join(QStringLiteral(" and ")), m_ports.size() > 1 ? QStringLiteral("are") : QStringLiteral("is"),
             m_services.join(QStringLiteral(" and ")));
}
