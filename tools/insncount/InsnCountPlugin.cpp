// An instruction-counting plugin for qemu's TCG plugin interface (version 1).
// Every translated block gets an inline counter of its executions; at exit the
// plugin writes the guest instructions executed and, per block start address,
// the block's instruction count and executions, for a profile by function.
//
//   qemu-arm -plugin libqx_insncount.so,out=FILE[,blocks=FILE] PROGRAM ...
//
// FILE gets one line "instructions N". Blocks of the same address translated
// more than once (after a flush) are added together.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// The entry points of qemu's plugin interface that this plugin uses, as
// version 1 of that interface declares them (qemu ships no header for them).
extern "C" {
using qemu_plugin_id_t = uint64_t;
struct qemu_info_t; // not read
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
using qemu_plugin_vcpu_tb_trans_cb_t = void (*)(qemu_plugin_id_t, qemu_plugin_tb*);
using qemu_plugin_udata_cb_t = void (*)(qemu_plugin_id_t, void*);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(qemu_plugin_tb* tb, qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const qemu_plugin_tb* tb);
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

struct Counter {
    std::mutex mutex;         // blocks are translated on the guest's threads
    std::deque<Block> blocks; // stable addresses for the inline counters
    std::string outPath;
    std::string blocksPath;
};

Counter* g_counter = nullptr; // lives until the process ends: qemu calls in at exit

void OnTranslate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
    std::lock_guard lock(g_counter->mutex);
    Block& block = g_counter->blocks.emplace_back(
        Block{qemu_plugin_tb_vaddr(tb), qemu_plugin_tb_n_insns(tb), 0});
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &block.executions, 1);
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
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
    const std::string summary = "instructions " + std::to_string(total) + "\n";
    if (!WriteFile(g_counter->outPath, summary)) {
        qemu_plugin_outs(("insncount: cannot write " + g_counter->outPath + "\n").c_str());
    }
    if (!g_counter->blocksPath.empty()) {
        std::string text;
        char line[64];
        for (const auto& [address, entry] : byAddress) {
            std::snprintf(line, sizeof line, "%llx %llu %llu\n",
                          static_cast<unsigned long long>(address),
                          static_cast<unsigned long long>(entry.first),
                          static_cast<unsigned long long>(entry.second));
            text += line;
        }
        if (!WriteFile(g_counter->blocksPath, text)) {
            qemu_plugin_outs(("insncount: cannot write " + g_counter->blocksPath + "\n").c_str());
        }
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
        } else {
            qemu_plugin_outs(
                ("insncount: unknown argument '" + arg + "' (out=FILE, blocks=FILE)\n").c_str());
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
