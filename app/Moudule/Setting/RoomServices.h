#pragma once

#include <QString>
#include <QVariantList>

// What the machine-room pickers use of the rest of the client: the bridge's latency-test flag and
// commands, the session flags, the hardware type chosen on the home panel and the queue-length request.
// The application's implementation goes to the bridge, the speed test, the session state and the
// selection model; tests install their own.
class IRoomServices
{
public:
    virtual ~IRoomServices() = default;

    // The installed services, else the application's.
    static IRoomServices &current();
    // Makes `services` the current ones (null: back to the application's); the caller keeps ownership.
    static void install(IRoomServices *services);

    // The bridge's latency-test flag, shared with the other screens (connect refuses while it is set).
    virtual bool isTesting() const = 0;
    virtual void setTesting(bool testing) = 0;
    // Session flags: waiting in the platform's queue; an interrupted cloud computer can be resumed.
    virtual bool lineUp() const = 0;
    virtual bool reconnect() const = 0;
    // The hardware type id chosen on the home panel (0: none).
    virtual int hardwareTypeId() const = 0;
    // The plate list of the web service ([{id, plate, typeId}]); empty when it gave none.
    virtual QVariantList webPlates() const = 0;

    // One room's latency test (the result comes back as "kNotificationName_singleTestSeepData").
    virtual void testRoom(qint32 id, const QString &address, const QString &port) = 0;
    virtual void cancelRoomTest(qint32 id) = 0;
    // Every stored room at once on the user's line (the list picker's test).
    virtual void startListTest() = 0;
    // Sends the stored results to the platform.
    virtual void uploadResults() = 0;
    // Asks the platform for the queue lengths of a room's configurations ("kNotificationName_lineupNum").
    virtual void requestQueueLengths(const QString &mid) = 0;
};
