// Test parties for the flow interfaces: sinks, sources and senders that record what crosses them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "flow/PacketPassInterface.h"
#include "flow/PacketRecvInterface.h"
#include "flow/StreamPassInterface.h"
#include "flow/StreamRecvInterface.h"

// Provider of a PacketPassInterface: records each packet; completes at once or when told.
struct TestPassSink {
  PacketPassInterface iface;
  std::vector<std::string> packets;
  bool autoComplete = true;
  bool holding = false;
  uint8_t *heldData = nullptr;
  int heldLen = 0;
  int cancelRequests = 0;

  void init(int mtu, BPendingGroup *pg, bool withCancel = false)
  {
    PacketPassInterface_Init(&iface, mtu, handlerSend, this, pg);
    if (withCancel) {
      PacketPassInterface_EnableCancel(&iface, handlerCancel);
    }
  }
  void free() { PacketPassInterface_Free(&iface); }
  // Completes the held packet.
  void complete()
  {
    holding = false;
    PacketPassInterface_Done(&iface);
  }
  static void handlerSend(void *user, uint8_t *data, int len)
  {
    auto *s = static_cast<TestPassSink *>(user);
    s->packets.emplace_back(reinterpret_cast<const char *>(data), static_cast<size_t>(len));
    s->heldData = data;
    s->heldLen = len;
    if (s->autoComplete) {
      PacketPassInterface_Done(&s->iface);
    } else {
      s->holding = true;
    }
  }
  static void handlerCancel(void *user) { static_cast<TestPassSink *>(user)->cancelRequests++; }
};

// User of a PacketPassInterface: sends packets it owns and counts completions.
struct TestPassSender {
  PacketPassInterface *iface = nullptr;
  int done = 0;
  std::vector<std::string> queue; // sent one after another from the done handler
  size_t next = 0;
  std::string current;

  void attach(PacketPassInterface *i)
  {
    iface = i;
    PacketPassInterface_Sender_Init(i, handlerDone, this);
  }
  void send(const std::string &p)
  {
    current = p;
    PacketPassInterface_Sender_Send(iface, reinterpret_cast<uint8_t *>(current.data()), static_cast<int>(current.size()));
  }
  void sendQueued()
  {
    if (next < queue.size()) {
      send(queue[next++]);
    }
  }
  static void handlerDone(void *user)
  {
    auto *s = static_cast<TestPassSender *>(user);
    s->done++;
    s->sendQueued();
  }
};

// Provider of a PacketRecvInterface: holds the request until the test delivers a packet.
struct TestRecvSource {
  PacketRecvInterface iface;
  uint8_t *request = nullptr;
  int requests = 0;

  void init(int mtu, BPendingGroup *pg) { PacketRecvInterface_Init(&iface, mtu, handlerRecv, this, pg); }
  void free() { PacketRecvInterface_Free(&iface); }
  bool waiting() const { return request != nullptr; }
  void deliver(const std::string &p)
  {
    uint8_t *buf = request;
    request = nullptr;
    if (!p.empty()) {
      std::memcpy(buf, p.data(), p.size());
    }
    PacketRecvInterface_Done(&iface, static_cast<int>(p.size()));
  }
  static void handlerRecv(void *user, uint8_t *data)
  {
    auto *s = static_cast<TestRecvSource *>(user);
    s->request = data;
    s->requests++;
  }
};

// Provider of a StreamPassInterface: accepts at most a scripted number of bytes per call.
struct TestStreamSink {
  StreamPassInterface iface;
  std::string received;
  std::vector<int> offers;  // length offered by each call
  std::vector<int> accepts; // scripted acceptance per call (the rest: everything)
  size_t call = 0;

  void init(BPendingGroup *pg) { StreamPassInterface_Init(&iface, handlerSend, this, pg); }
  void free() { StreamPassInterface_Free(&iface); }
  static void handlerSend(void *user, uint8_t *data, int len)
  {
    auto *s = static_cast<TestStreamSink *>(user);
    s->offers.push_back(len);
    int take = s->call < s->accepts.size() ? std::min(s->accepts[s->call], len) : len;
    s->call++;
    s->received.append(reinterpret_cast<const char *>(data), static_cast<size_t>(take));
    StreamPassInterface_Done(&s->iface, take);
  }
};

// Provider of a StreamRecvInterface: hands out a byte string in scripted chunk sizes.
struct TestStreamSource {
  StreamRecvInterface iface;
  std::string data;
  size_t pos = 0;
  std::vector<size_t> chunks; // bytes per read (repeats the last); empty: as much as fits
  size_t chunkIdx = 0;
  int reads = 0;
  int pendingRequests = 0; // requests that found no data left
  uint8_t *heldBuf = nullptr;
  int heldAvail = 0;

  void init(BPendingGroup *pg) { StreamRecvInterface_Init(&iface, handlerRecv, this, pg); }
  void free() { StreamRecvInterface_Free(&iface); }
  static void handlerRecv(void *user, uint8_t *buf, int avail)
  {
    auto *s = static_cast<TestStreamSource *>(user);
    if (s->pos >= s->data.size()) {
      s->pendingRequests++;
      s->heldBuf = buf;
      s->heldAvail = avail;
      return;
    }
    size_t n = static_cast<size_t>(avail);
    if (!s->chunks.empty()) {
      size_t c = s->chunks[std::min(s->chunkIdx, s->chunks.size() - 1)];
      s->chunkIdx++;
      n = std::min(n, c);
    }
    n = std::min(n, s->data.size() - s->pos);
    std::memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    s->reads++;
    StreamRecvInterface_Done(&s->iface, static_cast<int>(n));
  }
};
