#pragma once

#include <QObject>
#include <QString>
#include <QVector>

// The one selection behind the home panel and the connect flow: the billing way, the hardware
// configuration (type id), the package and the machine room. What the home panel shows marked is what
// the connect request sends; nothing else writes the selection. Main thread.
//
// The chosen room id is kept in the user defaults (key kRoomKey) so that it survives log-out and restarts;
// kAutomaticRoom ("-9999") means the platform picks the room.
class QVSelectionModel : public QObject
{
    Q_OBJECT
public:
    // Billing-way codes.
    static constexpr unsigned kWayPackage = 1;  // 优惠套餐
    static constexpr unsigned kWayPoints = 2;   // 按时计费
    static constexpr unsigned kWayCoins = 7;    // 活动币
    static constexpr unsigned kNone = 0;        // nothing chosen (way or type id)
    // The free configuration's type id.
    static constexpr unsigned kFreeTypeId = 5;

    static inline const QString kAutomaticRoom = QStringLiteral("-9999");
    static inline const QString kRoomKey = QStringLiteral("kUserDefaultsKey_SelectMid");

    explicit QVSelectionModel(QObject *parent = nullptr);
    // Uninstalls itself when it is the installed instance.
    ~QVSelectionModel() override;

    // The instance the composition root installed, else one made on first use.
    static QVSelectionModel *share();
    // Makes `model` the one share() returns (null: back to the fallback); the caller keeps ownership.
    static void install(QVSelectionModel *model);

    // True for the three ways a request may carry (1, 2, 7).
    static bool isValidWay(unsigned way);

    unsigned billingWay() const { return m_way; }
    // A way other than 1/2/7 clears the choice (kNone).
    void setBillingWay(unsigned way);

    unsigned typeId() const { return m_typeId; }
    void setTypeId(unsigned typeId);

    // The package chosen on the carousel: its code and its configuration type id (0: unknown).
    QString packageCode() const { return m_packageCode; }
    unsigned packageConfig() const { return m_packageConfig; }
    void setPackage(const QString &code, unsigned configTypeId);

    // The chosen machine room ("-9999" when none is stored).
    QString roomId() const;
    bool isAutomaticRoom() const { return roomId() == kAutomaticRoom; }
    // An empty id stores the automatic choice.
    void setRoomId(const QString &roomId);

    // Clears way, type id and package (log-out); the room choice stays.
    void resetForNewAccount();

signals:
    void billingWayChanged(unsigned way);
    void typeIdChanged(unsigned typeId);
    void packageChanged(const QString &code);
    void roomChanged(const QString &roomId);

private:
    unsigned m_way = kNone;
    unsigned m_typeId = kNone;
    QString m_packageCode;
    unsigned m_packageConfig = 0;
};

// A machine room as the best-room choice sees it.
struct RoomCandidate
{
    QString mid;
    int state = 0;     // 0 and 2: closed / under maintenance; only the others are open
    int latency = -1;  // milliseconds; 0 or less: not measured
};

// Which of several open rooms of the same best latency is chosen.
enum class EqualLatency { First, Last };
// The best open room: the lowest measured latency among rooms that are open (state neither 0 nor 2) and
// are not the automatic entry; of equal latencies the first wins, or the last in order when asked. Empty
// when no room qualifies.
QString bestOpenRoom(const QVector<RoomCandidate> &rooms, EqualLatency equal = EqualLatency::First);
