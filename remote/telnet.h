#pragma once
// The client's side of a telnet link to a serial server, with the com port control of
// RFC 2217: what goes on the wire, and what of the server's bytes is the device's data.
//
// The client asks for binary transmission and for suppressed go-aheads both ways, and for the
// com port option; once the server takes the option it sets the line as a local port is set (115200 baud, 8 data
// bits, no parity, 1 stop bit, DTR and RTS off, no flow control) and checks the server's
// answers. DTR and RTS are the server's to confirm or not: a line without modem lines
// answers nothing for them, as a local pseudo-terminal refuses nothing for them; an answer
// that comes is checked like the others. Every other option the server offers or asks for
// is declined; its commands, answers and notifications never reach the data.
//
// Pure: bytes in, bytes out. Everything to send is appended to the caller's `out`, in the
// order it must go, between the data the caller sends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telnet {

// Data as it goes on the link: every 0xFF doubled, so that it is never a command.
void appendEscaped(std::string& out, std::string_view data);

class ComPortClient {
public:
    // What the server refused while the link was being set up; the first refusal counts.
    enum class Refusal {
        none,
        binary,   // binary transmission, either way
        comPort,  // the com port option
        baudRate, // an answer with another value than asked for, or a setting refused
        dataSize,
        parity,
        stopSize,
        flowControl,
        dtr,
        rts,
    };

    // The opening requests.
    void start(std::string& out);
    // Takes bytes from the server, in any pieces: the device's data goes to `data`, the
    // client's answers to `out`.
    void receive(std::string_view bytes, std::string& data, std::string& out);
    // Puts the line into the break condition or takes it out; the server's answer is not
    // awaited.
    static void setBreak(bool on, std::string& out);

    // Binary both ways, the com port option taken and every awaited answer in, as asked.
    bool ready() const { return ready_; }
    Refusal refused() const { return refused_; }

    // Longest subnegotiation that is read; the rest of a longer one is dropped unread.
    static constexpr std::size_t kSubnegotiationBytes = 64;

private:
    // One side of one option: enabled, and whether our request for it is under way.
    struct Side {
        bool enabled = false;
        bool asked = false;
    };
    enum class State { data, command, option, subnegotiation, subnegotiationCommand };

    void command(unsigned char verb, unsigned char option, std::string& out);
    void turnedOff(unsigned char option);
    void subnegotiation(std::string& out);
    void answer(unsigned char request, std::string_view value);
    void comPortTaken(std::string& out);
    void refuse(Refusal what);
    void judge();

    State state_ = State::data;
    unsigned char verb_ = 0;
    std::string sub_;
    bool subTooLong_ = false;

    Side* side(bool theirSide, unsigned char option);

    Side binaryOurs_, binaryTheirs_, goAheadOurs_, goAheadTheirs_, comPort_;
    // The answers still awaited, one bit per request (see telnet.cpp).
    std::uint32_t awaited_ = 0;
    // Asked, with no answer awaited: DTR and RTS.
    std::uint32_t unconfirmed_ = 0;
    bool settingsSent_ = false;
    bool ready_ = false; // once set up, the link stays so
    Refusal refused_ = Refusal::none;
};

} // namespace telnet
