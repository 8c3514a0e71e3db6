// The name registry: one table of nodes, addressed by index, grown in steps
// of 4096 entries. Children of a node form a list in creation order.
#include "KelUtils.h"

#include <cstring>

#include "Internal.h"

namespace {

constexpr int32_t kGrowthStep = 4096;
constexpr size_t kNameSize = 32;  // 31 significant characters and a zero

struct NameNode {
    char name[kNameSize];
    int32_t parent;
    int32_t firstChild;   // 0: none (the root is nobody's child)
    int32_t nextSibling;  // 0: end of the list
    void* value;
};

NameNode* nodes = nullptr;
int32_t nodeCount = 0;

// Enlarges the table when it is full (and creates the root on first use).
// The table may move.
void GrowIfFull() {
    if (nodeCount % kGrowthStep != 0) return;
    const size_t entries = static_cast<size_t>(nodeCount) + kGrowthStep;
    nodes = static_cast<NameNode*>(KelRealloc(nodes, kelutils::TableBytes(entries, sizeof(NameNode))));
    if (nodeCount == 0) nodeCount = 1;  // the root, all zero
}

bool IsNode(int32_t index) { return index >= 0 && index < nodeCount; }

// Takes the first segment of `key` into `segment` (cut to 31 characters) and
// answers the text after the first full stop, or null when there is none.
const char* TakeSegment(const char* key, char (&segment)[kNameSize]) {
    std::strncpy(segment, key, kNameSize);
    segment[kNameSize - 1] = '\0';
    const char* stop = std::strchr(key, '.');
    if (!stop) return nullptr;
    if (stop - key < static_cast<ptrdiff_t>(kNameSize)) segment[stop - key] = '\0';
    return stop + 1;
}

int32_t FindChild(int32_t parent, const char* name) {
    for (int32_t child = nodes[parent].firstChild; child != 0; child = nodes[child].nextSibling)
        if (std::strcmp(nodes[child].name, name) == 0) return child;
    return -1;
}

int32_t AppendChild(int32_t parent, const char* name) {
    const int32_t index = nodeCount++;
    NameNode& node = nodes[index];
    std::memcpy(node.name, name, kNameSize);
    node.parent = parent;
    node.firstChild = 0;
    node.nextSibling = 0;
    node.value = nullptr;
    if (nodes[parent].firstChild == 0) {
        nodes[parent].firstChild = index;
    } else {
        int32_t last = nodes[parent].firstChild;
        while (nodes[last].nextSibling != 0) last = nodes[last].nextSibling;
        nodes[last].nextSibling = index;
    }
    return index;
}

}  // namespace

int32_t KelNSSetString(int32_t start, const char* key) {
    if (!key) return -1;
    for (;;) {
        GrowIfFull();
        if (!IsNode(start)) return -1;
        char segment[kNameSize];
        const char* rest = TakeSegment(key, segment);
        int32_t node = FindChild(start, segment);
        if (node < 0) node = AppendChild(start, segment);
        if (!rest) return node;
        start = node;
        key = rest;
    }
}

int32_t KelNSSetString(const char* key) { return KelNSSetString(0, key); }

int32_t KelNSSearchString(const char* key, int32_t start) {
    GrowIfFull();
    if (!key || !IsNode(start)) return -1;
    for (;;) {
        char segment[kNameSize];
        const char* rest = TakeSegment(key, segment);
        const int32_t node = FindChild(start, segment);
        if (node < 0) return -1;
        if (!rest || *rest == '\0') return node;
        start = node;
        key = rest;
    }
}

int32_t KelNSSearchString(const char* key) { return KelNSSearchString(key, 0); }

void* KelNSGetAddress(int32_t node) { return IsNode(node) ? nodes[node].value : nullptr; }

void* KelNSGet(const char* key) { return KelNSGetAddress(KelNSSearchString(key)); }

void KelNSSet(const char* key, void* value) {
    const int32_t node = KelNSSetString(key);
    if (node >= 0) nodes[node].value = value;
}

int32_t KelNSGetChildCount(const char* key) {
    const int32_t node = KelNSSearchString(key);
    if (node <= 0) return 0;
    int32_t count = 0;
    for (int32_t child = nodes[node].firstChild; child != 0; child = nodes[child].nextSibling) ++count;
    return count;
}

const char* KelNSGetChildString(const char* key, int32_t position) {
    const int32_t node = KelNSSearchString(key);
    if (node <= 0 || position < 0) return nullptr;
    int32_t child = nodes[node].firstChild;
    for (; child != 0 && position > 0; --position) child = nodes[child].nextSibling;
    return child != 0 ? nodes[child].name : nullptr;
}
