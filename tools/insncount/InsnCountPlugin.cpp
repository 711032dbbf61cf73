// An instruction-counting plugin for qemu's TCG plugin interface (version 1).
// Every translated block gets an inline counter of its executions; at exit the
// plugin writes the guest instructions executed and, per block start address,
// the block's instruction count and executions, for a profile by function.
//
//   qemu-arm -plugin libqx_insncount.so,out=FILE[,blocks=FILE][,calls=FILE] PROGRAM ...
//
// FILE gets one line "instructions N". Blocks of the same address translated
// more than once (after a flush) are added together. With calls=FILE, every
// ARM call instruction (BL, BLX) is followed to its return on a stack of calls
// the plugin keeps: per call site its address, its target (0 for a call
// through a register), how often it ran and the instructions executed until it
// returned (the callee's and all it called), so that the work of a library
// function can be told apart by who called it. That costs a callback at every
// call and return: the counts stay the same, the run takes longer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The entry points of qemu's plugin interface that this plugin uses, as
// version 1 of that interface declares them (qemu ships no header for them).
extern "C" {
using qemu_plugin_id_t = uint64_t;
struct qemu_info_t; // not read
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
using qemu_plugin_vcpu_tb_trans_cb_t = void (*)(qemu_plugin_id_t, qemu_plugin_tb*);
using qemu_plugin_udata_cb_t = void (*)(qemu_plugin_id_t, void*);
using qemu_plugin_vcpu_udata_cb_t = void (*)(unsigned int, void*);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(qemu_plugin_tb* tb, qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
void qemu_plugin_register_vcpu_tb_exec_cb(qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          qemu_plugin_cb_flags flags, void* userdata);
size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const qemu_plugin_tb* tb);
qemu_plugin_insn* qemu_plugin_tb_get_insn(const qemu_plugin_tb* tb, size_t idx);
const void* qemu_plugin_insn_data(const qemu_plugin_insn* insn);
size_t qemu_plugin_insn_size(const qemu_plugin_insn* insn);
uint64_t qemu_plugin_insn_vaddr(const qemu_plugin_insn* insn);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

// Exported: the interface version this plugin was written for (qemu refuses
// others) and the entry qemu calls when it loads the plugin.
extern const int qemu_plugin_version;
int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv);
}

const int qemu_plugin_version = 1;

namespace {

struct Block {
    uint64_t address;
    uint64_t instructions;
    uint64_t executions; // added to by the generated code
};

// A call site: where the call is, where it goes (0: through a register).
struct CallSite {
    uint64_t address;
    uint64_t target;
    uint64_t calls = 0;
    uint64_t instructions = 0; // executed until its calls returned
};

// A block that starts at a call's return address or ends in a call (or both):
// its callback adds its instructions to the running count itself, between the
// return and the call, so that the order in which qemu runs a block's
// callbacks and inline counters does not matter.
struct CallBlock {
    uint64_t address;
    uint64_t instructions;
    bool returns;   // starts at a return address
    CallSite* site; // the call it ends in, or null
};

struct PendingCall {
    uint64_t returnAddress;
    CallSite* site;
    uint64_t executedAtCall;
};

struct Counter {
    std::mutex mutex;         // blocks are translated on the guest's threads
    std::deque<Block> blocks; // stable addresses for the inline counters
    std::string outPath;
    std::string blocksPath;
    // Calls are followed on one stack: the programs counted run one thread.
    std::string callsPath;
    uint64_t executed = 0; // every other block adds its instructions inline
    std::deque<CallSite> sites;
    std::unordered_map<uint64_t, CallSite*> siteAt;
    std::unordered_set<uint64_t> returnAddresses;
    std::deque<CallBlock> callBlocks;
    std::vector<PendingCall> pending;
};

Counter* g_counter = nullptr; // lives until the process ends: qemu calls in at exit

// Whether an ARM (A32) instruction is a call, and its target: BL and BLX with
// an offset (the target of a BLX is Thumb code, its H bit adds 2), BLX through
// a register (target 0).
bool ArmCall(uint32_t insn, uint64_t address, uint64_t& target) {
    const auto offset = static_cast<int64_t>(static_cast<int32_t>(insn << 8) >> 6); // imm24 x 4
    if ((insn & 0x0F000000u) == 0x0B000000u && (insn >> 28) != 0xFu) {
        target = address + 8 + offset;
        return true;
    }
    if ((insn & 0xFE000000u) == 0xFA000000u) {
        target = address + 8 + offset + ((insn >> 23) & 2u);
        return true;
    }
    if ((insn & 0x0FFFFFF0u) == 0x012FFF30u) {
        target = 0;
        return true;
    }
    return false;
}

// A return: the innermost pending call that returns here; calls above it that
// never returned (a long jump, an exception) go with it. A block reached
// without such a call (a loop passing through a return address) changes
// nothing. Then the block's own instructions, then its call.
void OnCallBlock(unsigned int, void* data) {
    const auto* block = static_cast<const CallBlock*>(data);
    auto& pending = g_counter->pending;
    if (block->returns) {
        for (size_t i = pending.size(); i-- > 0;) {
            if (pending[i].returnAddress == block->address) {
                pending[i].site->instructions += g_counter->executed - pending[i].executedAtCall;
                pending.resize(i);
                break;
            }
        }
    }
    g_counter->executed += block->instructions;
    if (block->site != nullptr) {
        ++block->site->calls;
        pending.push_back({block->site->address + 4, block->site, g_counter->executed});
    }
}

// Blocks that neither start at a return address nor end in a call add to the
// running count inline; the others get a callback.
void FollowCalls(qemu_plugin_tb* tb, uint64_t address, size_t instructions) {
    const bool returns = g_counter->returnAddresses.count(address) != 0;
    CallSite* site = nullptr;
    const qemu_plugin_insn* last = qemu_plugin_tb_get_insn(tb, instructions - 1);
    if (last != nullptr && qemu_plugin_insn_size(last) == 4) { // Thumb code is not followed
        uint32_t insn;
        std::memcpy(&insn, qemu_plugin_insn_data(last), sizeof insn);
        const uint64_t at = qemu_plugin_insn_vaddr(last);
        uint64_t target = 0;
        if (ArmCall(insn, at, target)) {
            CallSite*& known = g_counter->siteAt[at];
            if (known == nullptr) {
                known = &g_counter->sites.emplace_back(CallSite{at, target});
                g_counter->returnAddresses.insert(at + 4);
            }
            site = known;
        }
    }
    if (!returns && site == nullptr) {
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64,
                                                 &g_counter->executed, instructions);
        return;
    }
    CallBlock& block =
        g_counter->callBlocks.emplace_back(CallBlock{address, instructions, returns, site});
    qemu_plugin_register_vcpu_tb_exec_cb(tb, OnCallBlock, QEMU_PLUGIN_CB_NO_REGS, &block);
}

void OnTranslate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
    std::lock_guard lock(g_counter->mutex);
    const uint64_t address = qemu_plugin_tb_vaddr(tb);
    const size_t instructions = qemu_plugin_tb_n_insns(tb);
    Block& block = g_counter->blocks.emplace_back(Block{address, instructions, 0});
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &block.executions, 1);
    if (!g_counter->callsPath.empty() && instructions > 0) {
        FollowCalls(tb, address, instructions);
    }
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

void WriteOrSay(const std::string& path, const std::string& text) {
    if (!WriteFile(path, text)) {
        qemu_plugin_outs(("insncount: cannot write " + path + "\n").c_str());
    }
}

void OnExit(qemu_plugin_id_t, void*) {
    std::lock_guard lock(g_counter->mutex);
    uint64_t total = 0;
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> byAddress; // instructions, executions
    for (const Block& block : g_counter->blocks) {
        total += block.instructions * block.executions;
        if (block.executions != 0) {
            auto& entry = byAddress[block.address];
            entry.first = block.instructions;
            entry.second += block.executions;
        }
    }
    WriteOrSay(g_counter->outPath, "instructions " + std::to_string(total) + "\n");
    char line[96];
    if (!g_counter->blocksPath.empty()) {
        std::string text;
        for (const auto& [address, entry] : byAddress) {
            std::snprintf(line, sizeof line, "%llx %llu %llu\n",
                          static_cast<unsigned long long>(address),
                          static_cast<unsigned long long>(entry.first),
                          static_cast<unsigned long long>(entry.second));
            text += line;
        }
        WriteOrSay(g_counter->blocksPath, text);
    }
    if (!g_counter->callsPath.empty()) {
        std::string text;
        for (const CallSite& site : g_counter->sites) {
            if (site.calls == 0) {
                continue;
            }
            std::snprintf(line, sizeof line, "%llx %llx %llu %llu\n",
                          static_cast<unsigned long long>(site.address),
                          static_cast<unsigned long long>(site.target),
                          static_cast<unsigned long long>(site.calls),
                          static_cast<unsigned long long>(site.instructions));
            text += line;
        }
        WriteOrSay(g_counter->callsPath, text);
    }
}

} // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*, int argc, char** argv) {
    g_counter = new Counter; // NOLINT: handed to qemu for the life of the process
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("out=", 0) == 0) {
            g_counter->outPath = arg.substr(4);
        } else if (arg.rfind("blocks=", 0) == 0) {
            g_counter->blocksPath = arg.substr(7);
        } else if (arg.rfind("calls=", 0) == 0) {
            g_counter->callsPath = arg.substr(6);
        } else {
            qemu_plugin_outs(
                ("insncount: unknown argument '" + arg + "' (out=FILE, blocks=FILE, calls=FILE)\n")
                    .c_str());
            return -1;
        }
    }
    if (g_counter->outPath.empty()) {
        qemu_plugin_outs("insncount: out=FILE is required\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
    qemu_plugin_register_atexit_cb(id, OnExit, nullptr);
    return 0;
}
