// The server list, version and news over HTTP.
#pragma once

#include "server_local.h"

// False when the port cannot be bound.
bool http_start(Server* s);
void http_stop(Server* s);
