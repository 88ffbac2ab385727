// Game-event handlers: what every server message about the match does to the players, the
// map, the match state, the chat and the effects. Installed into network_handlers at
// start-up and run on the main thread inside network_update. Each handler checks the slots,
// codes, texts and coordinates it is given before it changes anything; what it cannot apply
// is ignored (or clamped) with a warning and the previous state stays.
#pragma once

#include "net/network.h"

// Fills the table entries of every game-event message (ids 0-17, 20-28, 30, 64).
void handlers_install(NetworkHandler table[256]);
