#pragma once

#include <QLoggingCategory>

// Log category of the model database ("qv.modelstore").
Q_DECLARE_LOGGING_CATEGORY(lcModelStore)
