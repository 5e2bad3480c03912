#pragma once

namespace corvane {

// Lets terminals open on the tasks of projects mirrored from a server. The server's exec
// channel speaks the sandbox bridge's frames, so its shell is driven as a Cloudflare one.
// Call once at start-up.
void installServerTerminals();

} // namespace corvane
