#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// The small pieces every user of an X connection needs: replies that free
// themselves, and atoms by name.
namespace Xcb {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// An xcb reply (or error), freed with the owner. Null when the request failed.
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

template <typename T>
Reply<T> adopt(T* reply)
{
    return Reply<T>(reply);
}

// The atom of `name` (made when the server has none yet); XCB_ATOM_NONE when the
// connection failed.
inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const auto reply = adopt(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace Xcb
