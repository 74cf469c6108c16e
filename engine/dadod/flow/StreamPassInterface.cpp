/*
 * Binds the shared streamif templates to the push interface, where bytes flow from the sender's
 * buffer to the provider.
 */
#include "flow/StreamPassInterface.h"

#include "flow/StreamInterfaceImpl.h"

void StreamPassInterface_Init(StreamPassInterface *i, StreamPassInterface_handler_send handlerOperation,
                              void *user, BPendingGroup *pg)
{
  streamif::init(i, handlerOperation, user, pg);
}

void StreamPassInterface_Free(StreamPassInterface *i) { streamif::free(i); }

void StreamPassInterface_Done(StreamPassInterface *i, int dataLen) { streamif::done(i, dataLen); }

void StreamPassInterface_Sender_Init(StreamPassInterface *i, StreamPassInterface_handler_done handlerDone,
                                    void *user)
{
  // Call once, before the first send: userInit asserts that no done handler is set, operate that
  // one is.
  streamif::userInit(i, handlerDone, user);
}

void StreamPassInterface_Sender_Send(StreamPassInterface *i, uint8_t *data, int dataLen)
{
  streamif::operate(i, data, dataLen);
}
