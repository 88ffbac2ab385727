/*
 * Carries messages from the server to its clients, finds the slot or body of a player, and numbers
 * block edits as they are broadcast. client_send puts the id byte before a payload and hands it to
 * client_send_raw, where it goes to ENet. Slot i of clients belongs with slot i of bodies, so a
 * Client pointer must point into that vector.
 */
#include "server_local.h"

#include <cstring>

double server_seconds(const Server* s) {
    return s->now;
}

void client_send_raw(Server* s, Client* c, const uint8_t* message, size_t length) {
    if (!c->peer || length == 0)
        return;
    ENetPacket* p = enet_packet_create(message, length, ENET_PACKET_FLAG_RELIABLE);
    // ENet owns the packet once it is queued; when queueing fails it is still ours to free.
    if (p && enet_peer_send(c->peer, 0, p) < 0)
        enet_packet_destroy(p);
}

void client_send(Server* s, Client* c, uint8_t id, const void* payload, size_t length) {
    std::vector<uint8_t> m(length + 1);
    m[0] = id;
    if (length)
        memcpy(&m[1], payload, length);
    client_send_raw(s, c, m.data(), m.size());
}

int client_index(const Server* s, const Client* c) {
    return (int)(c - s->clients.data());
}

// A block edit: counted, and kept while a client waiting for its map will need it.
static bool journal_edit(Server* s, uint8_t id, const uint8_t* payload, size_t length) {
    if (id != PACKET_BLOCK_ACTION && id != PACKET_BLOCK_LINE)
        return false;
    s->edit_serial++;
    bool needed = s->encoding;
    for (const Client& c : s->clients)
        needed = needed || client_owed_edits(c);
    if (!needed) {
        s->journal.clear();
        // Journal entry i is edit journal_base + 1 + i. With the journal emptied at edit 8 the
        // base is 8, so edit 9 becomes entry 0.
        s->journal_base = s->edit_serial;
        return true;
    }
    std::vector<uint8_t> m(length + 1);
    m[0] = id;
    memcpy(&m[1], payload, length);
    s->journal.push_back(std::move(m));
    return true;
}

void clients_broadcast(Server* s, uint8_t id, const uint8_t* payload, size_t length) {
    const bool edit = journal_edit(s, id, payload, length);
    for (Client& c : s->clients)
        if (c.peer && !c.map_waiting && !(edit && c.map_pending))
            client_send(s, &c, id, payload, length);
}

// To every client but one: what a player does, for the others to see.
void clients_relay(Server* s, const Client* from, uint8_t id, const uint8_t* payload, size_t length) {
    for (Client& c : s->clients)
        if (c.peer && &c != from && c.state_sent)
            client_send(s, &c, id, payload, length);
}

Client* server_find_player(Server* s, uint8_t id) {
    for (Client& c : s->clients)
        if (client_active(c) && c.info.player_id == id)
            return &c;
    return nullptr;
}

Player* client_body(Server* s, const Client* c) {
    return &s->bodies[(size_t)client_index(s, c)];
}

void server_make_slots(Server* s, size_t count) {
    s->clients.resize(count);
    // Zero bytes mean no peer, no bot and full rate buckets.
    for (Client& c : s->clients)
        memset(&c, 0, sizeof(c));
    s->bodies.resize(count);
    for (Player& body : s->bodies)
        memset(&body, 0, sizeof(body));
}
