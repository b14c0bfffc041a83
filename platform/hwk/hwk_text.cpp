// Reader of the text descriptions of HWK1 models.
#include "hwk_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace hwk {

namespace {

// Reads a model description line by line and feeds it to a Builder. ParseText cuts comments,
// splits a line at white space and acts on its first word; Keys, Need and the number readers turn
// key=value words into fields, while Node, DenseFrame and SparseFrame build nodes and their
// frames. Lines depend on what came before: src and dst go to the latest segment, and a frame goes
// to the dst before it. Faults are thrown as Fail from any depth and caught in ParseText, which
// adds the line number.
struct Fail {
    std::string msg;
};

bool ToInt(const std::string &s, int64_t lo, int64_t hi, int64_t *out)
{
    if (s.empty())
        return false;
    // A final f marks fixed point unless the word is hexadecimal, where f is a digit: 1.5f gives
    // 1.5 × 4096 = 6144, but 0x1f gives 31. The range is tested on the double, since casting an
    // out-of-range double to an integer is undefined.
    if (s.back() == 'f' && s.find_first_of("xX") == std::string::npos) { // fixed point: value × 4096
        char *end = nullptr;
        errno = 0;
        double d = strtod(s.c_str(), &end);
        if (errno != 0 || end != s.c_str() + s.size() - 1 || !std::isfinite(d))
            return false;
        d = std::round(d * kOne);
        if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
            return false;
        *out = static_cast<int64_t>(d);
        return true;
    }
    // Base 0 takes the base from the prefix, so 010 is octal 8. errno is cleared first because
    // strtoll sets it on overflow but does not reset it on success.
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 0);
    if (errno != 0 || end != s.c_str() + s.size() || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

uint32_t U32(const std::string &key, const std::string &v)
{
    int64_t x = 0;
    if (!ToInt(v, 0, 0xFFFFFFFFll, &x))
        throw Fail{"bad value for " + key + ": " + v};
    return static_cast<uint32_t>(x);
}

// The limits are those of a signed word, so 0xFFFFFFFF is refused and has to be written as -1.
int32_t S32(const std::string &key, const std::string &v)
{
    int64_t x = 0;
    if (!ToInt(v, INT32_MIN, INT32_MAX, &x))
        throw Fail{"bad value for " + key + ": " + v};
    return static_cast<int32_t>(x);
}

// key=value tokens after the first `skip` tokens.
std::map<std::string, std::string> Keys(const std::vector<std::string> &t, size_t skip,
                                        std::initializer_list<const char *> allowed)
{
    std::map<std::string, std::string> kv;
    for (size_t i = skip; i < t.size(); ++i) {
        // Splits at the first =, so a value may hold another one. An empty value such as w= passes
        // here and is left to the reader of that key.
        size_t eq = t[i].find('=');
        if (eq == std::string::npos || eq == 0)
            throw Fail{"expected key=value: " + t[i]};
        std::string k = t[i].substr(0, eq);
        bool ok = false;
        for (const char *a : allowed)
            ok = ok || k == a;
        if (!ok)
            throw Fail{"unknown key: " + k};
        if (!kv.emplace(k, t[i].substr(eq + 1)).second)
            throw Fail{"repeated key: " + k};
    }
    return kv;
}

std::string Need(const std::map<std::string, std::string> &kv, const char *k)
{
    auto it = kv.find(k);
    if (it == kv.end())
        throw Fail{std::string("missing ") + k};
    return it->second;
}

uint32_t Select(const std::string &s)
{
    if (s == "cycle")
        return kSelCycle;
    if (s == "tag")
        return kSelTag;
    if (s == "hold")
        return kSelHold;
    if (s == "byte")
        return kSelByte;
    throw Fail{"unknown selection: " + s};
}

// Follows the same rule as BlobChannels. The two must agree, because the parser checks frame sizes
// and sparse channels against that one.
uint32_t Shape(const NodeDesc &n)
{
    if (n.type == kTypeYuv420 || n.type == kTypeYuv422)
        return 3;
    return n.type == kTypeVec ? 1 : n.channels;
}

NodeDesc Node(const std::vector<std::string> &t, bool dst)
{
    if (t.size() < 2 || t[1].find('=') != std::string::npos)
        throw Fail{"missing node name"};
    if (t[1].size() >= kNameLen)
        throw Fail{"node name longer than 31 characters: " + t[1]};
    auto kv = dst ? Keys(t, 2, {"type", "w", "h", "c", "gen", "value", "select", "bg", "kernel"})
                  : Keys(t, 2, {"type", "w", "h", "c"});
    NodeDesc n{U32("type", Need(kv, "type")), U32("w", Need(kv, "w")), U32("h", Need(kv, "h")),
               U32("c", Need(kv, "c")), t[1], dst ? kDirDest : kDirSource, Gen::Zero()};
    if (!dst)
        return n;
    std::string gen = kv.count("gen") ? kv["gen"] : "zero";
    // Keys has accepted the keys of all generators together, so this pass refuses those of another
    // generator: value=7 fails with gen=dense, and also without gen, since the default is zero.
    auto only = [&](std::initializer_list<const char *> keys) {
        for (const auto &e : kv) {
            if (e.first == "type" || e.first == "w" || e.first == "h" || e.first == "c" || e.first == "gen")
                continue;
            bool ok = false;
            for (const char *k : keys)
                ok = ok || e.first == k;
            if (!ok)
                throw Fail{"key " + e.first + " does not belong to gen=" + gen};
        }
    };
    if (gen == "zero") {
        only({});
    } else if (gen == "const") {
        only({"value"});
        n.gen = Gen::Const(S32("value", Need(kv, "value")));
    } else if (gen == "dense") {
        only({"select"});
        // The frame list starts empty; the frame lines that follow fill it through DenseFrame.
        n.gen = Gen::Dense(kv.count("select") ? Select(kv["select"]) : kSelCycle, {});
    } else if (gen == "sparse") {
        only({"select", "bg"});
        n.gen = Gen::Sparse(kv.count("select") ? Select(kv["select"]) : kSelCycle,
                            kv.count("bg") ? S32("bg", kv["bg"]) : 0, {});
    } else if (gen == "kernel") {
        only({"kernel"});
        std::string k = Need(kv, "kernel");
        if (k == "copy_src")
            n.gen = Gen::Kernel(kKernelCopySrc);
        else if (k == "src_mean")
            n.gen = Gen::Kernel(kKernelSrcMean);
        else
            throw Fail{"unknown built-in kernel: " + k};
    } else if (gen == "callback") {
        only({"kernel"});
        std::string k = Need(kv, "kernel");
        if (k.size() > kMaxKernelName)
            throw Fail{"kernel name longer than 31 characters: " + k};
        n.gen = Gen::Callback(k);
    } else {
        throw Fail{"unknown generator: " + gen};
    }
    return n;
}

void DenseFrame(const std::vector<std::string> &t, NodeDesc &n)
{
    std::vector<int32_t> vals;
    const uint64_t want = uint64_t{Shape(n)} * n.height * n.width;
    for (size_t i = 1; i < t.size(); ++i) {
        std::string v = t[i];
        uint64_t rep = 1;
        size_t star = v.find('*');
        if (star != std::string::npos) {
            rep = U32("repeat", v.substr(star + 1));
            v = v.substr(0, star);
        }
        int32_t x = S32("value", v);
        // Tested before the insert, so a huge repeat count cannot make the list outgrow the node.
        // For w=2 h=1 c=1 want is 2: "1.5f 0*1" gives 6144 and 0 and fits, while "0*3" is refused.
        if (vals.size() + rep > want)
            throw Fail{"frame holds more than " + std::to_string(want) + " values"};
        vals.insert(vals.end(), static_cast<size_t>(rep), x);
    }
    if (vals.size() != want)
        throw Fail{"frame holds " + std::to_string(vals.size()) + " values, the node " +
                   std::to_string(want)};
    n.gen.dense.push_back(std::move(vals));
}

// A line without entries adds an empty frame. Two entries at the same position are both kept, in
// the order written.
void SparseFrame(const std::vector<std::string> &t, NodeDesc &n)
{
    std::vector<SparseEntry> entries;
    for (size_t i = 1; i < t.size(); ++i) {
        size_t eq = t[i].find('=');
        if (eq == std::string::npos)
            throw Fail{"expected channel,row,column=value: " + t[i]};
        std::string pos = t[i].substr(0, eq);
        uint32_t c = 0, y = 0, x = 0;
        size_t a = pos.find(',');
        // If the first comma is missing, a + 1 would wrap to 0, so the second search is skipped. A
        // third comma ends up in the column text, where ToInt refuses it.
        size_t b = a == std::string::npos ? a : pos.find(',', a + 1);
        if (b == std::string::npos)
            throw Fail{"expected channel,row,column=value: " + t[i]};
        c = U32("channel", pos.substr(0, a));
        y = U32("row", pos.substr(a + 1, b - a - 1));
        x = U32("column", pos.substr(b + 1));
        if (c >= Shape(n) || y >= n.height || x >= n.width)
            throw Fail{"entry outside the node: " + t[i]};
        // 0,1,2=0.25f becomes channel 0, row 1, column 2 and value 1024.
        entries.push_back(SparseEntry{static_cast<uint16_t>(c), static_cast<uint16_t>(y),
                                      static_cast<uint16_t>(x), S32("value", t[i].substr(eq + 1))});
    }
    n.gen.sparse.push_back(std::move(entries));
}

} // namespace

// The builder is changed as lines are read, so after a failure it may still hold what the lines
// before the fault added.
bool ParseText(const std::string &text, Builder *builder, std::string *err)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    SegDesc *seg = nullptr;
    // The dst that frame lines belong to, or null when none may follow. A push_back can move the
    // list's elements, so the pointer is set anew after each src or dst and cleared at a new
    // segment.
    NodeDesc *last = nullptr;
    bool sawModel = false;
    try {
        while (std::getline(in, line)) {
            ++lineNo;
            // Everything from # on is dropped, even inside a word. Lines left empty were already
            // counted, so message numbers match the text.
            size_t hash = line.find('#');
            if (hash != std::string::npos)
                line.resize(hash);
            std::istringstream ls(line);
            std::vector<std::string> t;
            for (std::string w; ls >> w;)
                t.push_back(w);
            if (t.empty())
                continue;
            const std::string &kw = t[0];
            if (kw == "model") {
                if (sawModel || seg != nullptr)
                    throw Fail{"model must come first, once"};
                sawModel = true;
                auto kv = Keys(t, 1, {"tmp", "flags", "crc"});
                if (kv.count("tmp"))
                    builder->TmpSize(U32("tmp", kv["tmp"]));
                if (kv.count("flags"))
                    builder->Flags(U32("flags", kv["flags"]));
                if (kv.count("crc"))
                    builder->Crc(U32("crc", kv["crc"]) != 0);
            } else if (kw == "segment") {
                if (builder->SegmentCount() >= kMaxSegs)
                    throw Fail{"more than 8 segments"};
                auto kv = Keys(t, 1, {"net", "image", "region"});
                seg = &builder->Segment(kv.count("net") ? U32("net", kv["net"]) : kNetPlain,
                                        kv.count("image") ? U32("image", kv["image"]) : 1024,
                                        kv.count("region") ? U32("region", kv["region"]) : 0);
                last = nullptr;
            } else if (kw == "src" || kw == "dst") {
                if (seg == nullptr)
                    throw Fail{kw + " outside a segment"};
                std::vector<NodeDesc> &list = kw == "src" ? seg->src : seg->dst;
                if (list.size() >= kMaxNodes)
                    throw Fail{"more than 16 " + kw + " nodes"};
                if (kw == "src" && !seg->dst.empty())
                    throw Fail{"src after dst"};
                // Node throws before anything is pushed, so a faulty line leaves the list
                // unchanged.
                list.push_back(Node(t, kw == "dst"));
                last = kw == "dst" ? &list.back() : nullptr;
            } else if (kw == "frame") {
                if (last == nullptr || (last->gen.kind != kGenDense && last->gen.kind != kGenSparse))
                    throw Fail{"frame without a dense or sparse dst before it"};
                if (last->gen.kind == kGenDense)
                    DenseFrame(t, *last);
                else
                    SparseFrame(t, *last);
            } else {
                throw Fail{"unknown keyword: " + kw};
            }
        }
        // Tested after the last line, so the message carries that line's number, or 0 for an empty
        // text.
        if (builder->SegmentCount() == 0)
            throw Fail{"no segment"};
    } catch (const Fail &f) {
        if (err)
            *err = "line " + std::to_string(lineNo) + ": " + f.msg;
        return false;
    }
    return true;
}

} // namespace hwk
