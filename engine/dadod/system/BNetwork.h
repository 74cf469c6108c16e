// Process-wide network initialisation that every socket object of the tunnel requires.
#pragma once

// Ignores SIGPIPE for the process and marks the network layer initialised. 1 on success.
int BNetwork_GlobalInit();
// Marks the network layer initialised without touching signals (the engine already ignores SIGPIPE).
int BNetwork_GlobalInit_skip();
// 1 once either form has run.
int BNetwork_IsInitialized();
// Programming error unless the network layer is initialised.
void BNetwork_Assert();
