// Video-buffer pools: a stored configuration, pools made of it at
// pf_mpi_vb_init (one arena block per pool block, so that a mapping can
// never span two blocks) and reference-counted blocks for the media modules.
#include "pfh_internal/core/pools.h"

#include <cstring>
#include <map>
#include <vector>

#include "pf/vb.h"
#include "pfh_internal/core/core.h"
#include "pfh_internal/core/media.h"

namespace pfh
{
namespace
{

// Common pools come from the configuration; a module's own pools and the
// pools callers create stay out of pool_acquire's choice.
enum class PoolKind { common, module, user };

// A pool owns its blocks only through `handles`, listed in block order; the blocks themselves live
// in Vb::slots. Common pools use their configuration index as id, the other kinds take theirs from
// next_own_id.
struct Pool {
    uint32_t id;
    uint64_t blk_size;
    std::string zone;
    std::vector<uint32_t> handles;
    PoolKind kind = PoolKind::common;
    uint32_t uid = 0; // module pools: the module's uid
};

struct Slot {
    uint32_t pool_id;
    BlockInfo info;
    // Zero means the block is free. There is no separate free list, so whoever looks for a block
    // scans for this value.
    uint32_t refs = 0;
};

// All pool state, used under state_lock. `slots`, `by_phys` and the pools' handle lists describe
// the same blocks, and make_pool and drop_pool change them together; a handle left in a pool
// without its slot would make slots.at throw.
struct Vb {
    bool configured = false;
    vb_config cfg{};
    uint32_t supplement = 0;
    bool up = false;
    std::vector<Pool> pools;
    std::map<uint32_t, Slot> slots; // by handle
    std::map<uint64_t, uint32_t> by_phys;
    uint32_t next_handle = 1;
    std::map<uint32_t, vb_config> mod_cfg; // by module uid
    // Starts just past the largest possible common id, so a module or user pool can't collide with
    // a configuration index.
    uint32_t next_own_id = PF_VB_MAX_COMM_POOLS;
};

Vb &vb()
{
    // Allocated once and never deleted, so the hooks registered during static initialisation can
    // use it whatever the order of construction or destruction.
    static Vb *v = new Vb;
    return *v;
}

int32_t vb_err(uint32_t e)
{
    return pf_err(PF_ID_VB, e);
}

// Cuts the caller's count to PF_VB_MAX_COMM_POOLS, so loops over cfg.pool stop there even when
// max_pool_cnt is larger.
uint32_t entries(const vb_config &cfg)
{
    return cfg.max_pool_cnt < PF_VB_MAX_COMM_POOLS ? cfg.max_pool_cnt : PF_VB_MAX_COMM_POOLS;
}

// Frees the blocks whether or not they are held; callers that care ask any_held first. The pool
// entry itself stays for the caller to remove.
void drop_pool(Vb &v, const Pool &p)
{
    for (uint32_t h : p.handles) {
        auto it = v.slots.find(h);
        // The result is ignored: after an arena reset the block is already gone and mem_free just
        // returns false. The slot goes last because both calls before it read the address from it.
        mem_free(it->second.info.phys);
        v.by_phys.erase(it->second.info.phys);
        v.slots.erase(it);
    }
}

// Pools that `keep` spares stay.
template <class Keep> void drop_pools_if_not(Vb &v, Keep keep)
{
    // The survivors move to a new vector that replaces v.pools, so references and iterators into
    // the old one are dead once this returns.
    std::vector<Pool> kept;
    for (Pool &p : v.pools) {
        if (keep(p)) {
            kept.push_back(std::move(p));
        } else {
            drop_pool(v, p);
        }
    }
    v.pools = std::move(kept);
}

void destroy_pools(Vb &v)
{
    // Module and user pools outlive this; they have their own release calls.
    drop_pools_if_not(v, [](const Pool &p) { return p.kind != PoolKind::common; });
    v.up = false;
}

bool any_held(const Vb &v, const Pool &p)
{
    for (uint32_t h : p.handles) {
        if (v.slots.at(h).refs != 0) {
            return true;
        }
    }
    return false;
}

bool entry_valid(const vb_pool_config &p)
{
    // strnlen reaches the limit only when the name has no terminator within its field, so such a
    // name is refused.
    return p.blk_size != 0 && p.blk_cnt != 0 && strnlen(p.mmz_name, PF_MMZ_NAME_LEN) < PF_MMZ_NAME_LEN;
}

// Makes one pool of `pc` with the given id; false (nothing left behind)
// when memory runs out.
bool make_pool(Vb &v, uint32_t id, const vb_pool_config &pc, PoolKind kind, uint32_t uid)
{
    Pool p{id, pc.blk_size, std::string(pc.mmz_name, strnlen(pc.mmz_name, PF_MMZ_NAME_LEN)), {}, kind, uid};
    for (uint32_t b = 0; b < pc.blk_cnt; ++b) {
        Slot s{id, {}, 0};
        std::string name = "vb_pool" + std::to_string(id) + "_blk" + std::to_string(b);
        // mem_alloc takes state_lock again while the caller holds it, so the lock has to be
        // recursive.
        if (mem_alloc(pc.blk_size, name, false, BlockKind::pool, &s.info) == 0) {
            // `p` isn't in v.pools yet, so the blocks made so far can be reached only through its
            // handle list.
            drop_pool(v, p);
            journal("vb: no memory for pool " + std::to_string(id));
            return false;
        }
        // Numbering starts at 1 and goes on across pools, so a handle from a destroyed pool finds
        // no slot instead of a newer block.
        uint32_t h = v.next_handle++;
        v.by_phys[s.info.phys] = h;
        v.slots.emplace(h, std::move(s));
        p.handles.push_back(h);
    }
    v.pools.push_back(std::move(p));
    return true;
}

PoolBlock make(uint32_t handle, const Slot &s)
{
    return PoolBlock{s.pool_id, handle, s.info.phys, s.info};
}

} // namespace

// Best fit: takes a free block from the common pool with the smallest sufficient block size. With
// pools of 4096 and 8192 bytes a request for 5000 gets an 8192 block, and so does one for 4000
// once the first pool is full.
bool pool_acquire(uint64_t size, PoolBlock *out)
{
    Guard g(state_lock());
    Vb &v = vb();
    const Pool *best = nullptr;
    uint32_t best_handle = 0;
    for (const Pool &p : v.pools) {
        // A pool of equal block size doesn't replace the current best, so the earlier one wins a
        // tie.
        if (p.kind != PoolKind::common || p.blk_size < size ||
            (best != nullptr && p.blk_size >= best->blk_size)) {
            continue;
        }
        for (uint32_t h : p.handles) {
            // `best` is set only when a free block turns up, so a full pool never hides a larger
            // one that still has room.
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

// Takes a block from the named pool, of whatever kind. A full pool means failure, with no fallback
// to another.
bool pool_acquire_in(uint32_t pool_id, PoolBlock *out)
{
    Guard g(state_lock());
    Vb &v = vb();
    for (const Pool &p : v.pools) {
        if (p.id != pool_id) {
            continue;
        }
        for (uint32_t h : p.handles) {
            Slot &s = v.slots.at(h);
            if (s.refs == 0) {
                s.refs = 1;
                if (out != nullptr) {
                    *out = make(h, s);
                }
                return true;
            }
        }
        return false;
    }
    return false;
}

// Also serves as the test for whether a module has pools: an empty result lets it be configured or
// initialised.
std::vector<uint32_t> mod_pool_ids(uint32_t vb_uid)
{
    Guard g(state_lock());
    std::vector<uint32_t> ids;
    for (const Pool &p : vb().pools) {
        if (p.kind == PoolKind::module && p.uid == vb_uid) {
            ids.push_back(p.id);
        }
    }
    return ids;
}

bool pool_is_own(uint32_t pool_id, uint64_t *blk_size)
{
    Guard g(state_lock());
    for (const Pool &p : vb().pools) {
        if (p.id == pool_id && p.kind == PoolKind::user) {
            if (blk_size != nullptr) {
                *blk_size = p.blk_size;
            }
            return true;
        }
    }
    return false;
}

bool pool_ref(uint32_t handle)
{
    Guard g(state_lock());
    auto it = vb().slots.find(handle);
    // A free block can't be revived here; only the acquire functions raise the count from zero.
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
    // Refusing at zero keeps the unsigned count from wrapping and making a free block look held.
    if (it == vb().slots.end() || it->second.refs == 0) {
        return false;
    }
    --it->second.refs;
    return true;
}

// Finds free blocks as well as held ones; pool_refs tells them apart.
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
    // upper_bound gives the first block starting after `phys`, so the one before it is the only
    // candidate.
    auto it = v.by_phys.upper_bound(phys);
    if (it == v.by_phys.begin()) {
        return false;
    }
    --it;
    const Slot &s = v.slots.at(it->second);
    // Measured against the requested size, not the page-rounded span: in a 5000-byte block offset
    // 4999 is found and offset 5000 is not, though the mapping runs to 8192.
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
    // Zero stands for both a free block and an unknown handle.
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
    // An unknown pool gives the same answer as a full one.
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
    // The second number of each pair is the pool's total block count, held blocks included. Sizes
    // and zones are appended in the same order, and neither pointer may be null.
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
        // An entry with both fields zero is an unused place; with just one zero it is an error.
        if (p.blk_size == 0 && p.blk_cnt == 0) {
            continue;
        }
        if (p.blk_size == 0 || p.blk_cnt == 0 || strnlen(p.mmz_name, PF_MMZ_NAME_LEN) >= PF_MMZ_NAME_LEN) {
            journal("vb: refused pool entry " + std::to_string(i));
            return vb_err(PF_ERR_ILLEGAL_PARAM);
        }
    }
    // Stored only after every entry has passed, so a refused configuration leaves the previous one
    // in force.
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
    // Common pools have to exist before the system comes up, the reverse of module and user pools,
    // which need it running.
    if (v.up || sys_is_up()) {
        return vb_err(PF_ERR_NOT_PERM);
    }
    v.up = true;
    for (uint32_t i = 0; i < entries(v.cfg); ++i) {
        const vb_pool_config &pc = v.cfg.pool[i];
        // Skipped entries still use up their index: with entries 0 and 2 filled, the pool ids are
        // 0 and 2. Testing the size alone is enough because pf_mpi_vb_set_conf refused half-filled
        // entries.
        if (pc.blk_size == 0) {
            continue;
        }
        if (!make_pool(v, i, pc, PoolKind::common, 0)) {
            // Removes the common pools already made and clears `up`, so a later call can try again
            // with the stored configuration.
            destroy_pools(v);
            return vb_err(PF_ERR_NOMEM);
        }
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
    // Every pool is checked before one is dropped, so a refusal leaves them all intact.
    for (const Pool &p : v.pools) {
        if (p.kind == PoolKind::common && any_held(v, p)) {
            journal("vb: exit refused, pool " + std::to_string(p.id) + " has a block still held");
            return vb_err(PF_ERR_BUSY);
        }
    }
    destroy_pools(v);
    return 0;
}

// Succeeds for a module without pools too. Its configuration stays in mod_cfg, so the pools can be
// initialised again without setting it anew.
int32_t pf_mpi_vb_exit_mod_common_pool(uint32_t vb_uid)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Vb &v = vb();
    for (const Pool &p : v.pools) {
        if (p.kind == PoolKind::module && p.uid == vb_uid && any_held(v, p)) {
            journal("vb: module pool " + std::to_string(vb_uid) + " has a block still held");
            return vb_err(PF_ERR_BUSY);
        }
    }
    drop_pools_if_not(v, [vb_uid](const Pool &p) { return p.kind != PoolKind::module || p.uid != vb_uid; });
    journal("vb: module pool " + std::to_string(vb_uid) + " released");
    return 0;
}

int32_t pf_mpi_vb_set_mod_pool_config(uint32_t vb_uid, const vb_config *cfg)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    if (cfg == nullptr) {
        return vb_err(PF_ERR_NULL_PTR);
    }
    // The configuration can't change while pools made from it exist.
    if (!mod_pool_ids(vb_uid).empty()) {
        return vb_err(PF_ERR_NOT_PERM);
    }
    for (uint32_t i = 0; i < entries(*cfg); ++i) {
        const vb_pool_config &p = cfg->pool[i];
        if ((p.blk_size != 0 || p.blk_cnt != 0) && !entry_valid(p)) {
            journal("vb: refused module pool entry " + std::to_string(i));
            return vb_err(PF_ERR_ILLEGAL_PARAM);
        }
    }
    vb().mod_cfg[vb_uid] = *cfg;
    return 0;
}

int32_t pf_mpi_vb_init_mod_common_pool(uint32_t vb_uid)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Vb &v = vb();
    auto it = v.mod_cfg.find(vb_uid);
    if (it == v.mod_cfg.end()) {
        return vb_err(PF_ERR_NOT_CONFIG);
    }
    if (!sys_is_up()) {
        return vb_err(PF_ERR_NOTREADY);
    }
    if (!mod_pool_ids(vb_uid).empty()) {
        return vb_err(PF_ERR_EXIST);
    }
    const vb_config cfg = it->second;
    for (uint32_t i = 0; i < entries(cfg); ++i) {
        if (cfg.pool[i].blk_size == 0) {
            continue;
        }
        if (!make_pool(v, v.next_own_id++, cfg.pool[i], PoolKind::module, vb_uid)) {
            // The check above found no pools for this module, so this removes just the ones made
            // by this call. Their ids are not handed out again before a reset.
            drop_pools_if_not(
                v, [vb_uid](const Pool &p) { return p.kind != PoolKind::module || p.uid != vb_uid; });
            return vb_err(PF_ERR_NOMEM);
        }
    }
    return 0;
}

// Returns a pool id rather than an error code, so each failure, from a null pointer to lack of
// memory, gives PF_VB_INVALID_POOL_ID.
uint32_t pf_mpi_vb_create_pool(const vb_pool_config *cfg)
{
    Guard g(state_lock());
    if (enter(__func__) != 0 || cfg == nullptr || !entry_valid(*cfg) || !sys_is_up()) {
        return PF_VB_INVALID_POOL_ID;
    }
    Vb &v = vb();
    uint32_t id = v.next_own_id++;
    if (!make_pool(v, id, *cfg, PoolKind::user, 0)) {
        return PF_VB_INVALID_POOL_ID;
    }
    return id;
}

int32_t pf_mpi_vb_destroy_pool(uint32_t pool_id)
{
    Guard g(state_lock());
    if (int32_t f = enter(__func__)) {
        return f;
    }
    Vb &v = vb();
    for (const Pool &p : v.pools) {
        if (p.id != pool_id) {
            continue;
        }
        if (p.kind != PoolKind::user) {
            return vb_err(PF_ERR_NOT_PERM);
        }
        if (any_held(v, p)) {
            return vb_err(PF_ERR_BUSY);
        }
        // This replaces the vector being iterated and ends the life of `p`, so the function must
        // return at once.
        drop_pools_if_not(v, [pool_id](const Pool &q) { return q.id != pool_id; });
        return 0;
    }
    return vb_err(PF_ERR_UNEXIST);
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
            // Unlike the exit calls, a reset drops pools of every kind even while blocks are held.
            drop_pools_if_not(v, [](const Pool &) { return false; });
            v.up = false;
            v.mod_cfg.clear();
            // The counters may restart only because no pool or slot is left that could share a
            // number.
            v.next_own_id = PF_VB_MAX_COMM_POOLS;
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
