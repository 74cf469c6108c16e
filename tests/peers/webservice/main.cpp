// webservice-peer: runs the test account web service on 127.0.0.1 for manual tries.
//   webservice-peer [--port N] [--fault ENDPOINT:KIND[:COUNT]]... [--slow-ms N] [--account NAME:PASSWORD]
// Kinds: none retcode retcode-text not-json noise missing-result array reset slow.

#include "WebServicePeer.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    // Must come before the application object, which picks its platform plugin while it is
    // constructed. A value already in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Test account web service on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption faultOption(QStringLiteral("fault"), QStringLiteral("ENDPOINT:KIND[:COUNT], repeatable; ENDPOINT * for all."),
                                         QStringLiteral("fault"));
    const QCommandLineOption slowOption(QStringLiteral("slow-ms"), QStringLiteral("Delay of slow replies."),
                                        QStringLiteral("ms"));
    const QCommandLineOption accountOption(QStringLiteral("account"), QStringLiteral("NAME:PASSWORD, repeatable."),
                                           QStringLiteral("account"));
    parser.addOptions({portOption, faultOption, slowOption, accountOption});
    parser.process(app);

    QTextStream err(stderr);
    peers::WebServicePeer peer;
    for (const QString &item : parser.values(faultOption)) {
        // ENDPOINT:KIND or ENDPOINT:KIND:COUNT, read from the right (a picture name may hold ':').
        QStringList parts = item.split(QLatin1Char(':'));
        // Stays -1 when the option gives no count.
        int count = -1;
        bool isCount = false;
        // For "login:slow:3" the last part is a number, so count is 3 and "login", "slow" remain.
        // For "a:b:slow" the last part is no number and stays, so the kind is "slow" and the
        // endpoint "a:b".
        if (parts.size() >= 3) {
            const int n = parts.last().toInt(&isCount);
            if (isCount) {
                count = n;
                parts.removeLast();
            }
        }
        // With fewer than two parts the kind is not looked up. Otherwise takeLast() removes the
        // kind, so the join below yields the endpoint alone.
        bool ok = parts.size() >= 2;
        const auto fault = ok ? peers::WebServicePeer::faultFromName(parts.takeLast(), &ok) : peers::WebServicePeer::Fault::None;
        const QString endpoint = parts.join(QLatin1Char(':'));
        if (!ok || endpoint.isEmpty()) {
            err << "bad --fault " << item << " (ENDPOINT:KIND[:COUNT])\n";
            return 2;
        }
        peer.setFault(endpoint, fault, count);
    }
    if (parser.isSet(slowOption))
        peer.setSlowDelayMs(parser.value(slowOption).toInt());
    for (const QString &item : parser.values(accountOption)) {
        // The first colon splits, so a password may hold more of them: "bob:x:y" gives "bob" and
        // "x:y". A missing colon (-1) and an empty name (0) are both refused.
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            // Unlike the fault message, this one does not repeat the item, which may hold a
            // password.
            err << "bad --account (NAME:PASSWORD)\n";
            return 2;
        }
        peer.addAccount(item.left(colon), item.mid(colon + 1));
    }
    if (!peer.start(static_cast<quint16>(parser.value(portOption).toUInt()))) {
        err << "cannot listen on 127.0.0.1:" << parser.value(portOption) << "\n";
        return 1;
    }
    // Printed only once the peer listens; Qt::endl flushes, so a script reading the pipe gets the
    // address before the loop starts.
    QTextStream(stdout) << peer.baseUrl().toString() << Qt::endl;
    return app.exec();
}
