// The server's side of a telnet link, as a hostile or broken server may send it, in pieces
// the input chooses: the outcome is the same however the bytes were split, answers never
// grow out of proportion to what was received, and data escaped for the link comes back
// unchanged.

#include "pieces.h"
#include "telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
struct Outcome {
    std::string data, out;
    bool ready = false;
    int refused = 0;
    bool operator==(const Outcome&) const = default;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // What the server sent.
    const auto pieces = Pieces::of(data, size);
    if (!pieces)
        return 0;
    const std::string_view sent = pieces->sent;

    const auto run = [&](bool split) {
        telnet::ComPortClient client;
        std::string start;
        client.start(start);
        Outcome o;
        const auto receive = [&](std::string_view piece) {
            client.receive(piece, o.data, o.out);
        };
        if (split)
            pieces->feed(receive);
        else
            receive(sent);
        o.ready = client.ready();
        o.refused = static_cast<int>(client.refused());
        if (o.ready && o.refused != 0)
            std::abort();
        return o;
    };
    const Outcome whole = run(false);
    if (!(whole == run(true)) || whole.data.size() > sent.size() ||
        whole.out.size() > 3 * sent.size() + 64)
        std::abort();

    std::string wire, back, answers;
    telnet::appendEscaped(wire, sent);
    telnet::ComPortClient fresh;
    fresh.receive(wire, back, answers);
    if (back != sent || !answers.empty())
        std::abort();
    return 0;
}
