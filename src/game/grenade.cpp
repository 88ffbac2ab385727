#include "game/grenade.h"

LockedList<Grenade> grenades;

void grenade_init() {}
void grenade_add(float fuse, const float pos[3], const float velocity[3]) {}
void grenade_update() {}
