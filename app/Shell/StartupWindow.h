#pragma once

#include <QWidget>

// The first window of the client until the login window takes its place.
QWidget *createStartupWindow();
