#pragma once
// How much the web server logs, process-wide: 0 at start; "/verbose" sets it.
// At 1 or more the connections log request and reply headers and the time
// of every request.
int GetWebLogLevel();
void SetWebLogLevel(int level);
