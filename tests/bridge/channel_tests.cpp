// The channel on its own, over a pipe of this process: whatever way the
// other end's bytes arrive (several messages in one write, a message in
// pieces, a body larger than one read takes), each Receive gives the next
// message whole and in order, and a wrong length breaks the channel.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/channel.h"
#include "support/unique_handle.h"

namespace {

using pagorin::bridge::Bytes;
using pagorin::bridge::Channel;
using pagorin::bridge::Message;
using pagorin::bridge::Received;
using pagorin::bridge::Waiting;
using pagorin::bridge::Writer;

std::wstring FreshPipeName() {
    static int made = 0;
    return L"\\\\.\\pipe\\pagorin-channel-test" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++made);
}

// The bytes on the pipe of an image report naming `name`.
Bytes ReportFrame(const std::string& name) {
    Writer writer(Message::ImageReport);
    writer.U32(0).U32(7).I32(-1).Text(name.c_str());
    return writer.frame();
}

// Writes each piece with a WriteFile of its own, from a thread of its own,
// so that a piece larger than the pipe's buffer waits for the reader.
struct PieceWriter {
    HANDLE pipe;
    std::vector<Bytes> pieces;
    static DWORD WINAPI Run(LPVOID self) {
        auto* writer = static_cast<PieceWriter*>(self);
        for (const Bytes& piece : writer->pieces) {
            DWORD written = 0;
            if (!WriteFile(writer->pipe, piece.data(), static_cast<DWORD>(piece.size()), &written,
                           nullptr) ||
                written != piece.size()) {
                return 1;
            }
        }
        return 0;
    }
};

// A fresh pipe of this process: the channel holds the server's end, client
// the other.
struct PipeEnds {
    PipeEnds() {
        const std::wstring name = FreshPipeName();
        const HANDLE server =
            CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE) return;
        channel.Reset(server);
        client.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    }
    bool Connected() const { return channel.IsOpen() && client; }

    Channel channel;
    pagorin::UniqueFile client;
};

struct Case {
    const char* what;
    std::vector<std::string> names;  // the reports' file names, in order
    // Where the stream of their bytes is cut into writes (offsets).
    std::vector<std::size_t> cuts;
};

TEST(BridgeChannel, EveryMessageArrivesWholeAndInOrderHoweverItsBytesCome) {
    const std::string longName(30000, 'n');  // with the others, more than one read takes
    const std::vector<Case> cases = {
        {"three messages in one write", {"a.bmp", "b.bmp", "c.bmp"}, {}},
        {"a message in pieces of a byte or two", {"page-01.png"}, {1, 2, 3, 5, 6, 9, 12, 20}},
        {"a cut across two messages", {"first.tif", "second.tif"}, {30}},
        {"a body larger than a read takes, after a small one",
         {"small.bmp", longName, "after.bmp"},
         {}},
        {"the large body in two writes", {longName, "last.bmp"}, {15000}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        PipeEnds ends;
        ASSERT_TRUE(ends.Connected());
        Channel& channel = ends.channel;
        const HANDLE client = ends.client.get();

        Bytes stream;
        for (const std::string& file : test.names) {
            const Bytes frame = ReportFrame(file);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        PieceWriter writer{client, {}};
        std::size_t from = 0;
        for (std::size_t cut : test.cuts) {
            writer.pieces.emplace_back(stream.begin() + from, stream.begin() + cut);
            from = cut;
        }
        writer.pieces.emplace_back(stream.begin() + from, stream.end());
        const pagorin::UniqueKernel thread(
            CreateThread(nullptr, 0, PieceWriter::Run, &writer, 0, nullptr));
        ASSERT_TRUE(thread);

        for (const std::string& file : test.names) {
            Bytes body;
            ASSERT_EQ(channel.Receive(&body, 10000, Waiting::Plain, nullptr), Received::Message);
            const Bytes frame = ReportFrame(file);
            EXPECT_EQ(body, Bytes(frame.begin() + 4, frame.end()));
        }
        Bytes none;
        EXPECT_EQ(channel.Receive(&none, 100, Waiting::Plain, nullptr), Received::TimedOut)
            << "nothing more came";
        EXPECT_TRUE(channel.IsOpen());

        EXPECT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeThread(thread.get(), &code);
        EXPECT_EQ(code, 0u);
    }
}

// A length below a type's two bytes or beyond the limit: the channel is
// broken at once, the body never read, even when the message after it is
// already there.
TEST(BridgeChannel, AWrongLengthBreaksTheChannel) {
    // 1; the limit, 4 MiB, and one; the largest.
    const std::vector<Bytes> lengths = {{1, 0, 0, 0}, {1, 0, 0x40, 0}, {0xff, 0xff, 0xff, 0xff}};
    for (const Bytes& length : lengths) {
        SCOPED_TRACE(testing::PrintToString(length));
        PipeEnds ends;
        ASSERT_TRUE(ends.Connected());
        Channel& channel = ends.channel;
        const HANDLE client = ends.client.get();
        Bytes bytes = length;
        const Bytes next = ReportFrame("next.bmp");
        bytes.insert(bytes.end(), 8, 0);
        bytes.insert(bytes.end(), next.begin(), next.end());
        DWORD written = 0;
        ASSERT_TRUE(
            WriteFile(client, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        Bytes body;
        EXPECT_EQ(channel.Receive(&body, 10000, Waiting::Plain, nullptr), Received::Broken);
        EXPECT_FALSE(channel.IsOpen());
        EXPECT_EQ(channel.Receive(&body, 100, Waiting::Plain, nullptr), Received::Broken);
    }
}

}  // namespace
