// Relay client: keeps the relay link's TCP connection to the cloud computer.
//
// It holds the destination, connects on a thread of its own (never holding its lock across a connect or a
// pause; asleep until a change, the next attempt or the connection's liveness deadline), judges liveness from the heartbeats the tunnel reports, and keeps trying a destination that does
// not answer: a run of attempts at the retry pause, then further attempts at a pause that doubles up to
// slow_retry_max_ms, for as long as the destination stays set. A connected socket is not used here: it waits in the client until the tunnel
// takes it (voclient_take) on the tunnel thread, which from then on owns, reads, writes and closes it.
//
// Every change the tunnel must act on (a socket ready to take, the connection declared lost, a new
// destination, the switch to slow retries) bumps the client's epoch or sets its state and calls the changed handler, from
// whichever thread made the change. The handler must only post work to the tunnel thread.
#pragma once

#include <cstdint>

struct VoClientConfig {
  int retry_pause_ms = 500;       // pause before every attempt: after a new destination, a loss or a failure
  int connect_timeout_ms = 3000;  // one attempt
  int liveness_ms = 30000;        // a connection with no heartbeat for this long is lost
  int max_failures = 11;          // attempts in a row at retry_pause_ms before the slow retries begin
  int slow_retry_max_ms = 30000;  // slow retries: the pause doubles from 2 * retry_pause_ms up to this
};

using voclient_changed_handler = void (*)(void *user);

struct VoClient;

struct VoClientState {
  uint64_t epoch;    // changes whenever the current connection ends or a new one begins
  int connected;     // a connection of this epoch exists (taken by the tunnel or waiting)
  int slow_retry;    // max_failures attempts in a row failed: trying on with the slow pause
  int failures;      // failed attempts in a row for the current destination
  int has_destination; // a destination is set
  uint64_t connects; // successful connects so far
};

// Starts the connect thread. Returns null when it cannot be started.
VoClient *voclient_create(const VoClientConfig &config, voclient_changed_handler handler, void *user);
// Stops and joins the connect thread; closes a socket that was never taken.
void voclient_destroy(VoClient *o);

// Any thread. Sets the destination; "0.0.0.0", an empty host or port 0 means none. A different destination
// ends the current connection (new epoch). The same destination again changes nothing.
void voclient_connect(VoClient *o, const char *host, int port, const char *bind_addr);
// Any thread. Ends the current connection (if any); the connect thread connects again to the same
// destination after the retry pause.
void voclient_reset(VoClient *o);
// Tunnel thread: the connection of epoch was found broken (closed by the far end, read or send error,
// framing error). Ends it, as voclient_reset, unless the epoch has already moved on.
void voclient_lost(VoClient *o, uint64_t epoch);
// Tunnel thread: a heartbeat arrived; the connection is alive now.
void voclient_heartbeat(VoClient *o);

// Tunnel thread: the current state, and the socket connected in this epoch if it has not been taken yet
// (-1 otherwise). The caller owns the returned socket.
int voclient_take(VoClient *o, VoClientState *state);
VoClientState voclient_state(VoClient *o);

// Milliseconds on the monotonic clock (the relay client's and the tunnel's liveness clock).
int64_t voclient_now_ms();
