#include "telnet.h"

#include <array>
#include <utility>

namespace telnet {

namespace {

// Telnet's command bytes (RFC 854) and the options used here (RFC 856, 858, 2217).
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                        kSb = 250, kSe = 240;
constexpr unsigned char kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;

// Com port commands, client to server; the server answers each with the same plus 100.
constexpr unsigned char kSignature = 0, kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3,
                        kSetStopSize = 4, kSetControl = 5;
constexpr unsigned char kServerOffset = 100;
// SET-CONTROL values.
constexpr unsigned char kNoFlowControl = 1, kBreakOn = 5, kBreakOff = 6, kDtrOff = 9,
                        kRtsOff = 12;
constexpr unsigned char kParityNone = 1, kOneStopBit = 1;

constexpr char kSignatureText[] = "Kestrov";

using Refusal = ComPortClient::Refusal;

// The line settings, in the order they are sent. DTR and RTS go before the flow control, so
// that a server that answers them has done so by the time the last awaited answer comes.
struct Request {
    Refusal setting;
    unsigned char command;
    std::string_view value;
    bool awaited;
};
constexpr std::array<Request, 7> kRequests{{
    {Refusal::baudRate, kSetBaudRate, {"\x00\x01\xc2\x00", 4}, true}, // 115200
    {Refusal::dataSize, kSetDataSize, "\x08", true},
    {Refusal::parity, kSetParity, "\x01", true},
    {Refusal::stopSize, kSetStopSize, "\x01", true},
    {Refusal::dtr, kSetControl, "\x09", false},
    {Refusal::rts, kSetControl, "\x0c", false},
    {Refusal::flowControl, kSetControl, "\x01", true},
}};
static_assert(kParityNone == 1 && kOneStopBit == 1 && kDtrOff == 9 && kRtsOff == 12 &&
              kNoFlowControl == 1);

// Which request an answer belongs to: SET-CONTROL answers are told apart by their group of
// values (flow control 0-3, break 4-6, DTR 7-9, RTS 10-12); -1 for none of ours.
int requestIndex(unsigned char command, std::string_view value) {
    Refusal setting = Refusal::none;
    switch (command) {
    case kSetBaudRate:
        setting = Refusal::baudRate;
        break;
    case kSetDataSize:
        setting = Refusal::dataSize;
        break;
    case kSetParity:
        setting = Refusal::parity;
        break;
    case kSetStopSize:
        setting = Refusal::stopSize;
        break;
    case kSetControl: {
        if (value.size() != 1)
            return -1;
        const auto v = static_cast<unsigned char>(value[0]);
        setting = v <= 3 ? Refusal::flowControl
                  : v >= 7 && v <= 9   ? Refusal::dtr
                  : v >= 10 && v <= 12 ? Refusal::rts
                                       : Refusal::none;
        break;
    }
    default:
        break;
    }
    for (std::size_t i = 0; i < kRequests.size(); ++i)
        if (setting != Refusal::none && kRequests[i].setting == setting)
            return static_cast<int>(i);
    return -1;
}

void appendCommand(std::string& out, unsigned char verb, unsigned char option) {
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

void appendComPort(std::string& out, unsigned char command, std::string_view value) {
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSb));
    out.push_back(static_cast<char>(kComPort));
    out.push_back(static_cast<char>(command));
    appendEscaped(out, value);
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSe));
}

} // namespace

void appendEscaped(std::string& out, std::string_view data) {
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t iac = data.find(static_cast<char>(kIac), at);
        const std::size_t end = iac == std::string_view::npos ? data.size() : iac + 1;
        out.append(data, at, end - at);
        if (iac != std::string_view::npos)
            out.push_back(static_cast<char>(kIac));
        at = end;
    }
}

void ComPortClient::start(std::string& out) {
    binaryOurs_.asked = binaryTheirs_.asked = comPort_.asked = true;
    goAheadOurs_.asked = goAheadTheirs_.asked = true;
    appendCommand(out, kWill, kBinary);
    appendCommand(out, kDo, kBinary);
    appendCommand(out, kWill, kSuppressGoAhead);
    appendCommand(out, kDo, kSuppressGoAhead);
    appendCommand(out, kWill, kComPort);
}

void ComPortClient::receive(std::string_view bytes, std::string& data, std::string& out) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (state_) {
        case State::data: {
            // Runs of data go over in one piece.
            const std::size_t iac = bytes.find(static_cast<char>(kIac), i);
            const std::size_t end = iac == std::string_view::npos ? bytes.size() : iac;
            data.append(bytes, i, end - i);
            i = end;
            if (iac != std::string_view::npos)
                state_ = State::command;
            break;
        }
        case State::command:
            if (c == kIac) {
                data.push_back(static_cast<char>(kIac));
                state_ = State::data;
            } else if (c >= kWill && c <= kDont) {
                verb_ = c;
                state_ = State::option;
            } else if (c == kSb) {
                sub_.clear();
                subTooLong_ = false;
                state_ = State::subnegotiation;
            } else {
                // The one-byte commands (NOP, data mark, break, go ahead...) and anything
                // that is no command at all: none of them is data.
                state_ = State::data;
            }
            break;
        case State::option:
            state_ = State::data;
            command(verb_, c, out);
            judge();
            break;
        case State::subnegotiation:
            if (c == kIac) {
                state_ = State::subnegotiationCommand;
            } else if (sub_.size() < kSubnegotiationBytes) {
                sub_.push_back(static_cast<char>(c));
            } else {
                subTooLong_ = true;
            }
            break;
        case State::subnegotiationCommand:
            if (c == kIac) {
                state_ = State::subnegotiation;
                if (sub_.size() < kSubnegotiationBytes)
                    sub_.push_back(static_cast<char>(kIac));
                else
                    subTooLong_ = true;
            } else if (c == kSe) {
                state_ = State::data;
                if (!subTooLong_)
                    subnegotiation(out);
                judge();
            } else {
                // A subnegotiation cut short by a command: it is dropped, the command is not.
                state_ = State::command;
                --i;
            }
            break;
        }
    }
}

// Judged after each command, so that what follows in the same read finds the link set up.
void ComPortClient::judge() {
    if (!ready_ && refused_ == Refusal::none && binaryOurs_.enabled && binaryTheirs_.enabled &&
        comPort_.enabled && settingsSent_ && awaited_ == 0)
        ready_ = true;
}

void ComPortClient::setBreak(bool on, std::string& out) {
    appendComPort(out, kSetControl, std::string(1, static_cast<char>(on ? kBreakOn : kBreakOff)));
}

// The options we take up; the com port option only as its client.
ComPortClient::Side* ComPortClient::side(bool theirSide, unsigned char option) {
    switch (option) {
    case kBinary:
        return theirSide ? &binaryTheirs_ : &binaryOurs_;
    case kSuppressGoAhead:
        return theirSide ? &goAheadTheirs_ : &goAheadOurs_;
    case kComPort:
        return theirSide ? nullptr : &comPort_;
    default:
        return nullptr;
    }
}

// A request is answered only when it changes an option's state, and our own request's
// answer is not answered again (RFC 854): so no exchange of options ever loops.
void ComPortClient::command(unsigned char verb, unsigned char option, std::string& out) {
    const bool theirSide = verb == kWill || verb == kWont;
    const bool on = verb == kWill || verb == kDo;
    const unsigned char yes = theirSide ? kDo : kWill, no = theirSide ? kDont : kWont;
    Side* side = this->side(theirSide, option);
    if (!side) {
        if (on)
            appendCommand(out, no, option);
        return;
    }
    const bool asked = std::exchange(side->asked, false);
    // A refusal of what we asked for comes as the state it already has.
    if (on == side->enabled) {
        if (!on && asked)
            turnedOff(option);
        return;
    }
    side->enabled = on;
    if (!asked)
        appendCommand(out, on ? yes : no, option);
    if (!on)
        turnedOff(option);
    else if (option == kComPort && !settingsSent_)
        comPortTaken(out);
}

void ComPortClient::turnedOff(unsigned char option) {
    if (option == kBinary)
        refuse(Refusal::binary);
    else if (option == kComPort)
        refuse(Refusal::comPort);
}

void ComPortClient::comPortTaken(std::string& out) {
    settingsSent_ = true;
    for (std::size_t i = 0; i < kRequests.size(); ++i) {
        appendComPort(out, kRequests[i].command, kRequests[i].value);
        (kRequests[i].awaited ? awaited_ : unconfirmed_) |= 1u << i;
    }
}

void ComPortClient::subnegotiation(std::string& out) {
    if (sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != kComPort)
        return;
    const auto command = static_cast<unsigned char>(sub_[1]);
    const std::string_view value = std::string_view(sub_).substr(2);
    if (command == kServerOffset + kSignature && value.empty()) {
        appendComPort(out, kSignature, kSignatureText); // the server asks who we are
        return;
    }
    if (command > kServerOffset)
        answer(command - kServerOffset, value);
}

void ComPortClient::answer(unsigned char request, std::string_view value) {
    const int index = requestIndex(request, value);
    if (index < 0)
        return;
    const std::uint32_t bit = 1u << index;
    if (!((awaited_ | unconfirmed_) & bit))
        return;
    awaited_ &= ~bit;
    unconfirmed_ &= ~bit;
    if (value != kRequests[static_cast<std::size_t>(index)].value)
        refuse(kRequests[static_cast<std::size_t>(index)].setting);
}

void ComPortClient::refuse(Refusal what) {
    if (!ready_ && refused_ == Refusal::none)
        refused_ = what;
}

} // namespace telnet
