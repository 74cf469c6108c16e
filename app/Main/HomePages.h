#pragma once

// Registers the home panel (kHome), the queue panel (kQueue), the points help and the cloud-disk terms
// with the main window (the connect road drives them; see Main/ViewController/QVConnectController.h).
void registerHomePages();
