/*
 * Gives the abstract handler interface its out-of-line virtual destructor.
 */
#include "webui/RequestHandler.h"

RequestHandler::~RequestHandler() = default;
