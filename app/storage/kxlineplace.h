#pragma once
// Where a line the service held while kx was away goes among the lines of
// its conversation that a view holds (the chat log, a session's waiting
// lines), by the rule the chat history places it by (kxchathistorystorage.h,
// "Order"). Views keep the lines oldest first.
//
// The rule: a held line comes with the service's time, which is compared
// only with the times of the colleagues' lines (the user's own lines carry
// the local clock), and on a stream whose first lines came live before the
// service handed over what it held. It goes
//   - above the first line its own stream brought live into the
//     conversation (`before`), and above every line after that one;
//   - above every colleague's line above that whose time is later than its
//     own, up to the nearest colleague's line whose time is not later (a
//     line of the same second the service held or sent earlier);
//   - and below everything else: the user's own lines in between keep
//     their place above it.
// A held line delivered after another of the same second goes below it:
// the service hands its held lines over in its order.
#include <cstddef>
#include <functional>
#include <string>

// What the rule reads of a line a view holds.
struct KXLineFacts {
    bool own = false;   // the user's own line (its time is not compared)
    double time = 0;    // the line's time, seconds since the reference date
    std::string msgid;  // its message id (compared with `before`)
};

// The index of the line the held line goes above; `count` when it goes
// below them all. `line(i)` gives the facts of the i-th line, oldest first.
std::size_t kxHeldLinePlace(std::size_t count, const std::function<KXLineFacts(std::size_t)>& line, double time,
                            const std::string& before);
