// miniupnpc's reads of its replies trip ASan's strict string checks (see
// tests/asan.supp): the client folder's tests reach gateways through it. The
// environment's ASAN_OPTIONS still apply on top.
extern "C" const char* __asan_default_options() { return "suppressions=" QUORVEL_ASAN_SUPPRESSIONS; }
