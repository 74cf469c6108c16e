/*
 * Defines the logging category to which FlowMachine writes its refused moves.
 */
#include "UI/FlowMachine.h"

Q_LOGGING_CATEGORY(lcFlow, "qv.ui.flow")
