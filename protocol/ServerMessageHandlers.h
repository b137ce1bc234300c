#pragma once
// The ordered list of handlers of every message the client receives; the
// connection builds a new list for each run.
#include "protocol/MessageHandler.h"

MessageHandlerList BuildServerMessageHandlers();
