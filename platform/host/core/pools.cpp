// Video-buffer pools: a stored configuration, pools made of it at
// pf_mpi_vb_init (one arena block per pool block, so that a mapping can
// never span two blocks) and reference-counted blocks for the media modules.
#include "core/pools.h"

#include <cstring>
#include <map>
#include <vector>

#include "core/core.h"
#include "core/media.h"
#include "pf/vb.h"

namespace pfh
{
namespace
{

struct Pool {
    uint32_t id;
    uint64_t blk_size;
    std::string zone;
    std::vector<uint32_t> handles;
};

struct Slot {
    uint32_t pool_id;
    BlockInfo info;
    uint32_t refs = 0;
};

struct Vb {
    bool configured = false;
    vb_config cfg{};
    uint32_t supplement = 0;
    bool up = false;
    std::vector<Pool> pools;
    std::map<uint32_t, Slot> slots; // by handle
    std::map<uint64_t, uint32_t> by_phys;
    uint32_t next_handle = 1;
};

Vb &vb()
{
    static Vb *v = new Vb;
    return *v;
}

int32_t vb_err(uint32_t e)
{
    return pf_err(PF_ID_VB, e);
}

uint32_t entries(const vb_config &cfg)
{
    return cfg.max_pool_cnt < PF_VB_MAX_COMM_POOLS ? cfg.max_pool_cnt : PF_VB_MAX_COMM_POOLS;
}

void destroy_pools(Vb &v)
{
    for (auto &[handle, slot] : v.slots) {
        mem_free(slot.info.phys);
    }
    v.slots.clear();
    v.by_phys.clear();
    v.pools.clear();
    v.up = false;
}

PoolBlock make(uint32_t handle, const Slot &s)
{
    return PoolBlock{s.pool_id, handle, s.info.phys, s.info};
}

} // namespace

bool pool_acquire(uint64_t size, PoolBlock *out)
{
    Guard g(state_lock());
    Vb &v = vb();
    const Pool *best = nullptr;
    uint32_t best_handle = 0;
    for (const Pool &p : v.pools) {
        if (p.blk_size < size || (best != nullptr && p.blk_size >= best->blk_size)) {
            continue;
        }
        for (uint32_t h : p.handles) {
            if (v.slots.at(h).refs == 0) {
                best = &p;
                best_handle = h;
                break;
            }
        }
    }
    if (best == nullptr) {
        return false;
    }
    Slot &s = v.slots.at(best_handle);
    s.refs = 1;
    if (out != nullptr) {
        *out = make(best_handle, s);
    }
    return true;
}

bool pool_ref(uint32_t handle)
{
    Guard g(state_lock());
    auto it = vb().slots.find(handle);
    if (it == vb().slots.end() || it->second.refs == 0) {
        return false;
    }
    ++it->second.refs;
    return true;
}

bool pool_unref(uint32_t handle)
{
    Guard g(state_lock());
    auto it = vb().slots.find(handle);
    if (it == vb().slots.end() || it->second.refs == 0) {
        return false;
    }
    --it->second.refs;
    return true;
}

bool pool_find(uint32_t handle, PoolBlock *out)
{
    Guard g(state_lock());
    auto it = vb().slots.find(handle);
    if (it == vb().slots.end()) {
        return false;
    }
    if (out != nullptr) {
        *out = make(handle, it->second);
    }
    return true;
}

bool pool_find_phys(uint64_t phys, PoolBlock *out)
{
    Guard g(state_lock());
    Vb &v = vb();
    auto it = v.by_phys.upper_bound(phys);
    if (it == v.by_phys.begin()) {
        return false;
    }
    --it;
    const Slot &s = v.slots.at(it->second);
    if (phys - s.info.phys >= s.info.size) {
        return false;
    }
    if (out != nullptr) {
        *out = make(it->second, s);
    }
    return true;
}

uint32_t pool_refs(uint32_t handle)
{
    Guard g(state_lock());
    auto it = vb().slots.find(handle);
    return it == vb().slots.end() ? 0 : it->second.refs;
}

uint32_t pool_free_count(uint32_t pool_id)
{
    Guard g(state_lock());
    Vb &v = vb();
    for (const Pool &p : v.pools) {
        if (p.id != pool_id) {
            continue;
        }
        uint32_t n = 0;
        for (uint32_t h : p.handles) {
            n += v.slots.at(h).refs == 0;
        }
        return n;
    }
    return 0;
}

bool vb_is_up()
{
    Guard g(state_lock());
    return vb().up;
}

// For the test API.
std::vector<std::pair<uint32_t, uint32_t>> pool_shapes_and_free(std::vector<uint64_t> *sizes,
                                                                std::vector<std::string> *zones)
{
    Guard g(state_lock());
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (const Pool &p : vb().pools) {
        v.emplace_back(p.id, static_cast<uint32_t>(p.handles.size()));
        sizes->push_back(p.blk_size);
        zones->push_back(p.zone);
    }
    return v;
}

uint32_t vb_supplement_mask()
{
    Guard g(state_lock());
    return vb().supplement;
}

} // namespace pfh

using namespace pfh;

int32_t pf_mpi_vb_set_conf(const vb_config *cfg)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (cfg == nullptr) {
        return vb_err(PF_ERR_NULL_PTR);
    }
    Vb &v = vb();
    if (v.up) {
        return vb_err(PF_ERR_NOT_PERM);
    }
    for (uint32_t i = 0; i < entries(*cfg); ++i) {
        const vb_pool_config &p = cfg->pool[i];
        if (p.blk_size == 0 && p.blk_cnt == 0) {
            continue;
        }
        if (p.blk_size == 0 || p.blk_cnt == 0 || strnlen(p.mmz_name, PF_MMZ_NAME_LEN) >= PF_MMZ_NAME_LEN) {
            journal("vb: refused pool entry " + std::to_string(i));
            return vb_err(PF_ERR_ILLEGAL_PARAM);
        }
    }
    std::memcpy(&v.cfg, cfg, sizeof v.cfg);
    v.configured = true;
    return 0;
}

int32_t pf_mpi_vb_get_conf(vb_config *cfg)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (cfg == nullptr) {
        return vb_err(PF_ERR_NULL_PTR);
    }
    if (!vb().configured) {
        return vb_err(PF_ERR_NOT_CONFIG);
    }
    std::memcpy(cfg, &vb().cfg, sizeof *cfg);
    return 0;
}

int32_t pf_mpi_vb_set_supplement_conf(const vb_supplement_config *cfg)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (cfg == nullptr) {
        return vb_err(PF_ERR_NULL_PTR);
    }
    if (vb().up) {
        return vb_err(PF_ERR_NOT_PERM);
    }
    vb().supplement = cfg->supplement_config;
    return 0;
}

int32_t pf_mpi_vb_init(void)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Vb &v = vb();
    if (!v.configured) {
        return vb_err(PF_ERR_NOT_CONFIG);
    }
    if (v.up || sys_is_up()) {
        return vb_err(PF_ERR_NOT_PERM);
    }
    v.up = true;
    for (uint32_t i = 0; i < entries(v.cfg); ++i) {
        const vb_pool_config &pc = v.cfg.pool[i];
        if (pc.blk_size == 0) {
            continue;
        }
        Pool p{i, pc.blk_size, std::string(pc.mmz_name, strnlen(pc.mmz_name, PF_MMZ_NAME_LEN)), {}};
        for (uint32_t b = 0; b < pc.blk_cnt; ++b) {
            Slot s{i, {}, 0};
            std::string name = "vb_pool" + std::to_string(i) + "_blk" + std::to_string(b);
            if (mem_alloc(pc.blk_size, name, false, BlockKind::pool, &s.info) == 0) {
                v.pools.push_back(std::move(p));
                destroy_pools(v);
                journal("vb: no memory for pool " + std::to_string(i));
                return vb_err(PF_ERR_NOMEM);
            }
            uint32_t h = v.next_handle++;
            v.by_phys[s.info.phys] = h;
            v.slots.emplace(h, std::move(s));
            p.handles.push_back(h);
        }
        v.pools.push_back(std::move(p));
    }
    return 0;
}

int32_t pf_mpi_vb_exit(void)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Vb &v = vb();
    if (!v.up) {
        return 0;
    }
    // The media modules give their blocks back at pf_mpi_sys_exit, which
    // must come first; a block still held means someone leaked it.
    if (sys_is_up()) {
        return vb_err(PF_ERR_NOT_PERM);
    }
    for (auto &[h, s] : v.slots) {
        if (s.refs != 0) {
            journal("vb: exit refused, block " + std::to_string(h) + " still held");
            return vb_err(PF_ERR_BUSY);
        }
    }
    destroy_pools(v);
    return 0;
}

int32_t pf_mpi_vb_exit_mod_common_pool(uint32_t vb_uid)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    // No module keeps a pool of its own here; nothing to release.
    journal("vb: module pool " + std::to_string(vb_uid) + " released");
    return 0;
}

namespace pfh
{
namespace
{
struct Hooks {
    Hooks()
    {
        on_reset([] {
            Vb &v = vb();
            destroy_pools(v);
            v.configured = false;
            v.cfg = vb_config{};
            v.supplement = 0;
            v.next_handle = 1;
        });
        on_summary([](std::string &s) {
            Vb &v = vb();
            s += std::string("buffer pools: ") + (v.up ? "up" : "down") + ", " +
                 std::to_string(v.pools.size()) + " pools\n";
            for (const Pool &p : v.pools) {
                uint32_t held = 0;
                for (uint32_t h : p.handles) {
                    held += v.slots.at(h).refs != 0;
                }
                s += "  pool " + std::to_string(p.id) + " block " + std::to_string(p.blk_size) + " bytes, " +
                     std::to_string(p.handles.size()) + " blocks, " + std::to_string(held) + " held\n";
            }
        });
    }
} hooks;
} // namespace
} // namespace pfh
