/*
 * Binds the shared streamif templates to the pull interface, where the provider writes into the
 * receiver's buffer.
 */
#include "flow/StreamRecvInterface.h"

#include "flow/StreamInterfaceImpl.h"

void StreamRecvInterface_Init(StreamRecvInterface *i, StreamRecvInterface_handler_recv handlerOperation,
                              void *user, BPendingGroup *pg)
{
  streamif::init(i, handlerOperation, user, pg);
}

void StreamRecvInterface_Free(StreamRecvInterface *i) { streamif::free(i); }

void StreamRecvInterface_Done(StreamRecvInterface *i, int dataLen) { streamif::done(i, dataLen); }

void StreamRecvInterface_Receiver_Init(StreamRecvInterface *i, StreamRecvInterface_handler_done handlerDone,
                                    void *user)
{
  streamif::userInit(i, handlerDone, user);
}

void StreamRecvInterface_Receiver_Recv(StreamRecvInterface *i, uint8_t *data, int dataLen)
{
  // One receive at a time: operate asserts the idle state, which returns just before the done
  // handler runs, so that handler may call this again.
  streamif::operate(i, data, dataLen);
}
