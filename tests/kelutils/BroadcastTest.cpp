/*
 * Checks the broadcast store, where a value sent under a text key is kept in a record with its
 * type letter and sequence number and then handed to the listeners of that key. The tests send
 * values, read the record back and compare the log that the recording callbacks write to the
 * shared list of calls. Records and registrations last for the whole process, so the tests keep to
 * keys of their own and measure numbers relative to a first send. Several tests change the
 * listeners or grow the tables from inside a callback, while the send is still walking them. The
 * last two cover the typed reads and the fixed key texts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BroadcastKeys.h"
#include "KelUtils.h"

namespace {

// One row per static type. The letter is the one the record must carry after the send.
struct TypeCase {
    const char* key;
    // Each row's lambda captures nothing and so converts to this pointer. The literal or cast
    // inside it fixes the static type that selects the letter.
    void (*send)(const char* key);
    char letter;
    std::vector<unsigned char> leading;  // the bytes the value must start with
};

// The value's bytes as they lie in memory. Working with sizeof keeps the expected length right
// where the size of long differs between platforms.
template <typename T>
std::vector<unsigned char> BytesOf(T value) {
    std::vector<unsigned char> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Only its address is sent and compared.
int pointee;

TEST(Broadcast, TypeLetterFollowsTheStaticTypeAndOnlyItsBytesChange) {
    // A bool has no letter of its own: it is sent as an int, so true must fill a whole int with
    // the value 1.
    const TypeCase cases[] = {
        {"cbtype.c", [](const char* k) { KelCBSendValue(k, 'x'); }, 'c', BytesOf('x')},
        {"cbtype.s", [](const char* k) { KelCBSendValue(k, short{-2}); }, 's', BytesOf(short{-2})},
        {"cbtype.S", [](const char* k) { KelCBSendValue(k, static_cast<unsigned short>(65000)); }, 'S',
         BytesOf(static_cast<unsigned short>(65000))},
        {"cbtype.i", [](const char* k) { KelCBSendValue(k, -7); }, 'i', BytesOf(-7)},
        {"cbtype.I", [](const char* k) { KelCBSendValue(k, 7u); }, 'I', BytesOf(7u)},
        {"cbtype.l", [](const char* k) { KelCBSendValue(k, -9L); }, 'l', BytesOf(-9L)},
        {"cbtype.L", [](const char* k) { KelCBSendValue(k, 9UL); }, 'L', BytesOf(9UL)},
        {"cbtype.f", [](const char* k) { KelCBSendValue(k, 1.5f); }, 'f', BytesOf(1.5f)},
        {"cbtype.d", [](const char* k) { KelCBSendValue(k, -0.25); }, 'd', BytesOf(-0.25)},
        {"cbtype.p", [](const char* k) { KelCBSendValue(k, static_cast<void*>(&pointee)); }, 'p',
         BytesOf(static_cast<void*>(&pointee))},
        {"cbtype.b", [](const char* k) { KelCBSendValue(k, true); }, 'i', BytesOf(1)},
    };
    // A double with distinct bytes first, so that untouched bytes show.
    const unsigned char pattern[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08};
    double patterned;
    std::memcpy(&patterned, pattern, 8);
    for (const TypeCase& c : cases) {
        // The double fills all eight bytes before the case under test overwrites the first few. A
        // short of -2, for example, replaces the first two, and 0x33 to 0x08 must remain.
        KelCBSendValue(c.key, patterned);
        c.send(c.key);
        const _KelCBData* data = KelCBGetValue(c.key);
        ASSERT_NE(data, nullptr) << c.key;
        EXPECT_EQ(data->type, c.letter) << c.key;
        EXPECT_EQ(std::memcmp(data->value.bytes, c.leading.data(), c.leading.size()), 0) << c.key;
        // The tail is compared with the pattern from the same offset. For eight-byte types the
        // length is zero and the comparison passes trivially.
        EXPECT_EQ(std::memcmp(data->value.bytes + c.leading.size(), pattern + c.leading.size(),
                              8 - c.leading.size()),
                  0)
            << c.key;
    }
}

TEST(Broadcast, StringValuesAreCopiesOwnedByTheRecord) {
    char buffer[] = "first";
    KelCBSendValue("cbstr.k", buffer);
    _KelCBData* data = KelCBGetValue("cbstr.k");
    EXPECT_EQ(data->type, 'C');
    // A different address shows that the record did not keep the sender's pointer. Overwriting the
    // buffer next shows that the text is independent too.
    EXPECT_NE(data->value.str, buffer);
    std::strcpy(buffer, "xxxxx");
    EXPECT_STREQ(KelCBGetValue("cbstr.k")->value.str, "first");

    std::string second = "second value";
    KelCBSendValue("cbstr.k", second.c_str());
    second.assign("changed");
    EXPECT_STREQ(KelCBGetValue("cbstr.k")->value.str, "second value");

    // Sending the key's own current string again must copy it before the old
    // copy goes.
    KelCBSendValue("cbstr.k", KelCBGetValue("cbstr.k")->value.str);
    EXPECT_STREQ(KelCBGetValue("cbstr.k")->value.str, "second value");

    // A null string keeps the type of a string, so a reader that has checked for 'C' must still
    // test the pointer.
    KelCBSendValue("cbstr.k", static_cast<const char*>(nullptr));
    EXPECT_EQ(KelCBGetValue("cbstr.k")->type, 'C');
    EXPECT_EQ(KelCBGetValue("cbstr.k")->value.str, nullptr);

    // A string replaced by another kind is released, and a later string send
    // does not touch the number left behind.
    KelCBSendValue("cbstr.k", "again");
    // An int overwrites just the first four bytes of the value, so with eight-byte pointers half
    // of the released address stays behind. The next string send must decide by the type letter
    // whether there is something to free, not by the value being nonzero.
    KelCBSendValue("cbstr.k", 3);
    KelCBSendValue("cbstr.k", "last");
    EXPECT_STREQ(KelCBGetValue("cbstr.k")->value.str, "last");
}

TEST(Broadcast, EverySendTakesTheNextSequenceNumber) {
    KelCBSendValue("cbseq.a", 1);
    // Copied out as a number, because the record's own field changes with the later send to the
    // same key.
    const int32_t first = KelCBGetValue("cbseq.a")->sequence;
    EXPECT_GT(first, 0);
    KelCBSendValue("cbseq.b", 2.0);
    KelCBSendValue("cbseq.a", "x");
    // One counter serves every key and type: b takes first + 1, and the string sent to a takes
    // first + 2.
    EXPECT_EQ(KelCBGetValue("cbseq.b")->sequence, first + 1);
    EXPECT_EQ(KelCBGetValue("cbseq.a")->sequence, first + 2);
}

// The key is kept as a bare pointer so that a test can compare identity and not just text. It is
// meaningful only while the sender's string lives.
struct Call {
    std::string who;
    const char* key;
    int value;
};
std::vector<Call> calls;

// The user data must be a C string: a null pointer would break the construction of the name. The
// value is read as an int whatever the record's type, so the numbers are meaningful for int sends
// alone.
void Recorder(const char* key, _KelCBData* data, void* userData) {
    calls.push_back({static_cast<const char*>(userData), key, data->value.i});
}
// A second callback with a recognisable prefix, needed because entries are unregistered by
// function.
void OtherRecorder(const char* key, _KelCBData* data, void* userData) {
    calls.push_back({std::string("other:") + static_cast<const char*>(userData), key, data->value.i});
}

std::vector<std::string> Who() {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.who);
    return names;
}

// Clears the log but not the registrations, which is why each test here registers on a different
// key.
class Listeners : public testing::Test {
protected:
    void SetUp() override { calls.clear(); }
};

TEST_F(Listeners, CalledInRegistrationOrderWithTheSendersKeyAndTheirData) {
    char a[] = "A", b[] = "B", c[] = "C";
    KelCBRegister("cblist.order", Recorder, a);
    KelCBRegister("cblist.order", OtherRecorder, b);
    KelCBRegister("cblist.order", Recorder, c);
    EXPECT_TRUE(calls.empty());
    // A string object of its own gives the sender's key another address than the literals used for
    // registering.
    std::string key = "cblist.order";
    KelCBSendValue(key.c_str(), 42);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(Who(), (std::vector<std::string>{"A", "other:B", "C"}));
    for (const Call& call : calls) {
        EXPECT_EQ(call.key, key.c_str());  // the very pointer, not a copy
        EXPECT_EQ(call.value, 42);
    }
}

TEST_F(Listeners, RegisteringOnAKeyWithAValueWaitsForTheNextSend) {
    char a[] = "late";
    KelCBSendValue("cblist.late", 1);
    KelCBRegister("cblist.late", Recorder, a);
    // Registering does not replay the value already stored. A listener that needs the current
    // state has to read it, as the next line does.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(KelCBGetValue("cblist.late")->value.i, 1);
    KelCBSendValue("cblist.late", 2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, 2);
}

TEST_F(Listeners, UnregisterDisablesOneEntryAtATime) {
    char a[] = "A", b[] = "B", a2[] = "A2";
    KelCBRegister("cblist.unreg", Recorder, a);
    KelCBRegister("cblist.unreg", OtherRecorder, b);
    KelCBRegister("cblist.unreg", Recorder, a2);  // the same callback twice
    // Matching goes by key and function and ignores the user data, so this takes out A, the first
    // Recorder entry. The second removal further down has to pass over that disabled entry and
    // reach A2.
    KelCBUnregister("cblist.unreg", Recorder);
    KelCBSendValue("cblist.unreg", 1);
    EXPECT_EQ(Who(), (std::vector<std::string>{"other:B", "A2"}));
    calls.clear();
    KelCBUnregister("cblist.unreg", OtherRecorder);
    KelCBUnregister("cblist.unreg", Recorder);
    KelCBSendValue("cblist.unreg", 2);
    EXPECT_TRUE(calls.empty());
    // Further unregistering, or from keys without records, does nothing.
    KelCBUnregister("cblist.unreg", Recorder);
    KelCBUnregister("cblist.nothing.here", Recorder);
    // Unregistering must not create a record for an unknown key as a side effect.
    EXPECT_EQ(KelCBGetValue("cblist.nothing.here"), nullptr);
    // A null callback may be registered and is never called.
    KelCBRegister("cblist.unreg", nullptr, nullptr);
    KelCBSendValue("cblist.unreg", 3);
    EXPECT_TRUE(calls.empty());
}

void RegistersAnother(const char* key, _KelCBData* data, void* userData) {
    Recorder(key, data, userData);
    // Static because the new entry outlives this call and keeps the pointer as its user data.
    static char added[] = "added";
    KelCBUnregister(key, RegistersAnother);  // once only
    KelCBRegister(key, Recorder, added);
}

TEST_F(Listeners, ListenersAddedDuringASendAreCalledInIt) {
    char first[] = "first";
    KelCBRegister("cblist.reenter", RegistersAnother, first);
    KelCBSendValue("cblist.reenter", 5);
    // The walk must look for further entries after every callback. Had it fixed the end of the
    // list beforehand, "added" would be missing.
    EXPECT_EQ(Who(), (std::vector<std::string>{"first", "added"}));
}

// Registers enough listeners on new keys that both tables must grow (and
// may move) while the send is walking.
void GrowsTables(const char* key, _KelCBData* data, void* userData) {
    Recorder(key, data, userData);
    KelCBUnregister(key, GrowsTables);
    // 4200 new keys are more than one step of 4096, so a step boundary is crossed wherever the
    // numbering stands. The null user data, which Recorder could not handle, does no harm because
    // nothing is sent to these keys.
    for (int i = 0; i < 4200; ++i)
        KelCBRegister(("cbgrow.during." + std::to_string(i)).c_str(), Recorder, nullptr);
}

TEST_F(Listeners, TablesGrowingDuringASendDoNotDisturbIt) {
    char g[] = "grower", after[] = "after";
    KelCBRegister("cblist.grow", GrowsTables, g);
    KelCBRegister("cblist.grow", Recorder, after);
    KelCBSendValue("cblist.grow", 77);
    ASSERT_EQ(Who(), (std::vector<std::string>{"grower", "after"}));
    // The second listener runs after the growth. It must still be given the live record, not an
    // address from before the tables moved.
    EXPECT_EQ(calls[1].value, 77);
}

// The registry holds the number of the key's record in place of a pointer. This reads it back as
// an integer.
intptr_t RecordNumber(const std::string& key) { return reinterpret_cast<intptr_t>(KelNSGet(key.c_str())); }

TEST(Broadcast, RecordsSurviveGrowthAcrossTheStepOf4096) {
    // Keys until the record numbers have passed the next multiple of 4096,
    // whatever other tests created before.
    std::vector<std::string> keys{"cbrecords.k0"};
    KelCBSendValue(keys[0].c_str(), 0);
    // The next multiple strictly above the current number: 10 gives 4096, and 4096 itself gives
    // 8192. The loop goes one record beyond it, so the table has had to grow.
    const intptr_t boundary = (RecordNumber(keys[0]) / 4096 + 1) * 4096;
    for (int i = 1; RecordNumber(keys.back()) <= boundary; ++i) {
        keys.push_back("cbrecords.k" + std::to_string(i));
        KelCBSendValue(keys.back().c_str(), i);
        // A new key takes exactly one record, and the numbers have no gaps.
        ASSERT_EQ(RecordNumber(keys.back()), RecordNumber(keys[keys.size() - 2]) + 1);
    }
    // Key i was sent the value i, so a record lost or mixed up while the table moved shows as a
    // wrong number.
    for (size_t i = 0; i < keys.size(); ++i) {
        const _KelCBData* data = KelCBGetValue(keys[i].c_str());
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->value.i, static_cast<int>(i));
    }
}

// Here the registry entry is a real address and not a record number. The read has to recognise
// that and answer null, and a later send must still give the key a working record.
TEST(Broadcast, AKeySetDirectlyInTheRegistryHasNoRecord) {
    static int object;
    KelNSSet("cbforeign.key", &object);
    EXPECT_EQ(KelCBGetValue("cbforeign.key"), nullptr);
    KelCBSendValue("cbforeign.key", 12);
    ASSERT_NE(KelCBGetValue("cbforeign.key"), nullptr);
    EXPECT_EQ(KelCBGetValue("cbforeign.key")->value.i, 12);
}

TEST(Broadcast, NullKeysAreIgnored) {
    KelCBSendValue(nullptr, 1);
    KelCBSendValue(nullptr, "s");
    KelCBRegister(nullptr, Recorder, nullptr);
    KelCBUnregister(nullptr, Recorder);
    EXPECT_EQ(KelCBGetValue(nullptr), nullptr);
}

}  // namespace

// Each key is read through all three typed functions, and only the one matching the type sent may
// answer. There is no conversion: the float 1.5 is not offered as an int.
TEST(Broadcast, TypedReadsAnswerOnlyForTheirOwnType) {
    int object = 0;
    KelCBSendValue("typed.text", "hello");
    KelCBSendValue("typed.null", static_cast<const char*>(nullptr));
    KelCBSendValue("typed.pointer", static_cast<void*>(&object));
    KelCBSendValue("typed.int", 42);
    KelCBSendValue("typed.float", 1.5f);
    struct Case {
        const char* key;
        const char* text;
        void* pointer;
        bool hasInt;
    };
    const Case cases[] = {
        {"typed.text", "hello", nullptr, false},    {"typed.null", nullptr, nullptr, false},
        {"typed.pointer", nullptr, &object, false}, {"typed.int", nullptr, nullptr, true},
        {"typed.float", nullptr, nullptr, false},   {"typed.never.sent", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        const char* text = KelCBGetText(c.key);
        // Compares nullness first, since a null text sent on purpose and a key never sent both
        // read as null.
        EXPECT_EQ(text == nullptr, c.text == nullptr) << c.key;
        if (text && c.text) {
            EXPECT_STREQ(text, c.text) << c.key;
        }
        EXPECT_EQ(KelCBGetPointer(c.key), c.pointer) << c.key;
        // Starts at -1 to show that a failed read leaves the caller's variable alone.
        int value = -1;
        EXPECT_EQ(KelCBGetInt(c.key, &value), c.hasInt) << c.key;
        EXPECT_EQ(value, c.hasInt ? 42 : -1) << c.key;
    }
    EXPECT_EQ(KelCBTextOf(nullptr), nullptr);
    EXPECT_EQ(KelCBPointerOf(nullptr), nullptr);
}

// Stored programs and other modules look the shared values up by these
// texts: a renamed key would leave them reading nothing.
TEST(BroadcastKeys, KeepTheirTexts) {
    const std::vector<std::pair<const char*, const char*>> keys = {
        {kKeyExeName, "exe.name"},
        {kKeyPathExe, "path.exe"},
        {kKeyPathData, "path.data"},
        {kKeyPathProgram, "path.program"},
        {kKeyPathXFile, "path.xfile"},
        {kKeyExePath, "exe.path"},
        {kKeyMediaPath, "D3D.mediapath"},
        {kKeyMainWindow, "gui.mainwindow"},
        {kKeyCMainWindow, "gui.cmainwindow"},
        {kKeyHall, "hall"},
        {kKeyWorldHall, "kelworld.hall"},
        {kKeyDriverCount, "kelworld.driver.count"},
        {kKeyDriverPrefix, "kelworld.driver."},
        {kKeyDriverInUse, "kelworld.driver.inuse"},
        {kKeyDriverRequest, "kelworld.driver.request"},
        {kKeyRenderMode, "kelworld.rendermode"},
        {kKeyRgbDriver, "kelworld.rgbdriver"},
        {kKeyQuality, "kelworld.quality"},
        {kKeyScreenUpdate, "screen.update"},
        {kKeyWorldScreenUpdate, "kelworld.screen.update"},
        {kKeyPrerender, "kelworld.prerender"},
        {kKeyRender, "kelworld.render"},
        {kKeyViewBackground, "view.background"},
        {kKeyPartsVertexCount, "parts.vcount"},
        {kKeyPartsFaceCount, "parts.fcount"},
    };
    // Compares the characters, not the addresses, so the constants may be defined in any way that
    // keeps the text.
    for (const auto& [key, text] : keys) EXPECT_STREQ(key, text);
}
