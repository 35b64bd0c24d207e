// Frame projection: every field-of-view pixel of an accepted frame is corrected, turned into the
// sky directions of its centre and corners, flagged near stars (and as a suspect camera-3
// pixel), and voted into the node pool; the twelve 0.5-degree auxiliary maps are summed alongside.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "geometry/camera_geometry.h"
#include "orbit/orbit_table.h"
#include "sky/frame_votes.h"
#include "sky/lowres_maps.h"
#include "sky/pixel_footprint.h"
#include "sky/sky_bin.h"
#include "sky/sky_map.h"
#include "sky/node_flush.h"
#include "sky/pool_schedule.h"
#include "support/angles.h"
#include "support/messages.h"
#include "support/number_format.h"
#include "support/rounding.h"
#include "support/spin_wait.h"

namespace zelk {
namespace {

constexpr const char* ROUTINE = "qorm_sky";

// The stops of impossible bin indices: the direction first, then the fixed text.
[[noreturn]] void bad_bin_stop(std::string_view text, double ra, double dec) {
  say("", "", "", " RA=" + dbl2str(ra, 6) + " Dec=" + dbl2str(dec, 6));
  qorm_stop(text);
}

// The star mask (level-1 map layout) at the direction (ra, dec) [deg]: the equatorial bin, or
// outside its rows the polar bin of the direction's hemisphere. A direction that falls off the
// map it belongs to stops the run.
std::int32_t star_mask_at(const std::int32_t* MASK, double ra, double dec) {
  constexpr SkyLevel g(1);
  SkyBin b = equatorial_bin_at(g, ra, dec);
  if (b.j >= 1 && b.j <= g.equ_ny) {
    if (!sky_bin_valid(g, b)) bad_bin_stop("zelk_qorm_sky: bad RA, darn", ra, dec);
  } else {
    b = polar_bin_at(g, dec >= 0.0 ? SKY_NORTH : SKY_SOUTH, ra / RAD2DEG, dec);
    if (!sky_bin_valid(g, b)) bad_bin_stop("zelk_qorm_sky: bad dec, darn", ra, dec);
  }
  return MASK[std::size_t(sky_bin_name(g, b) - 1)];
}

// RA and Dec [deg] of the unit vector (x, y, z): RA in [0, 360), Dec with z held in [-1, 1].
inline void radec(double x, double y, double z, double& ra, double& dec) {
  ra = std::atan2(y, x) * RAD2DEG;
  if (ra < 0.0) ra += 360.0;
  if (ra >= 360.0) ra -= 360.0;  // -tiny + 360 rounds to 360
  dec = std::asin(std::min(std::max(z, -1.0), 1.0)) * RAD2DEG;
}

inline void normalise(double& x, double& y, double& z) {
  const double s = std::sqrt(x * x + y * y + z * z);
  x /= s;
  y /= s;
  z /= s;
}

// What a pixel's sky directions give before its value is corrected.
struct PixelSky {
  double X[5], Y[5];  // RA, Dec [deg] of the centre and the corners (corners only for votes)
  double pa, pb;      // position angles a, b [deg]
};

// Steps 1 to 6 of the pixel algorithm for table entry k: whether the pixel belongs to the map
// (`member`: 0 all pixels, 1 those seen on the new orbit's side, 2 the rest), has a value, lies
// in the sky window, and its directions. Reads only the frame, the field-of-view table and the
// run's settings, so it may run ahead on another thread.
PixelAhead sky_of_pixel(const MapState& m, const dcm& cam2equ, const dcm& cam2edge, int member,
                        const float* FRAME, std::int32_t k, PixelSky& out) {
  const std::int32_t H = m.fov.PFOV[std::size_t(k - 1)];
  const double* c = &m.fov.RUNIT[std::size_t(k - 1) * 15];

  if (member != 0) {
    double x = c[0], y = c[1], z = c[2];
    dcm_rotate_xyz(cam2edge, x, y, z);
    const bool edge_side = !(y < 0.0);
    if ((member == 1) != edge_side) return PixelAhead::outside;
  }
  if (FRAME[H - 1] <= 0.0f) return PixelAhead::bad;

  // Centre and reference direction on the sky.
  double ex = c[0], ey = c[1], ez = c[2];
  dcm_rotate_xyz(cam2equ, ex, ey, ez);
  normalise(ex, ey, ez);
  const double u = std::sqrt(1.0 - c[0] * c[0]);
  double nx = 0.0, ny = c[2] / u, nz = -c[1] / u;
  dcm_rotate_xyz(cam2equ, nx, ny, nz);
  normalise(nx, ny, nz);
  out.pa = std::atan2(ey * nx - ex * ny, nz) * RAD2DEG;
  out.pb = std::atan2(nz * ex - nx * ez, ny) * RAD2DEG;
  double ra = 0.0, dec = 0.0;
  radec(ex, ey, ez, ra, dec);
  out.X[0] = ra;
  out.Y[0] = dec;

  if (!m.options.BINRADECOFF) {
    if (dec < m.options.DEC_MIN || dec > m.options.DEC_MAX) return PixelAhead::off_window;
    if (m.options.RA_MIN <= m.options.RA_MAX) {
      if (ra < m.options.RA_MIN || ra > m.options.RA_MAX) return PixelAhead::off_window;
    } else if (!(ra >= m.options.RA_MIN || ra <= m.options.RA_MAX)) {
      return PixelAhead::off_window;
    }
  }

  for (std::int32_t corner = 2; corner <= 5; ++corner) {
    const double* v = c + std::size_t(corner - 1) * 3;
    double x = v[0], y = v[1], z = v[2];
    dcm_rotate_xyz(cam2equ, x, y, z);
    normalise(x, y, z);
    radec(x, y, z, out.X[corner - 1], out.Y[corner - 1]);
  }
  return PixelAhead::votes;
}

// The look-ahead of one frame (second thread): every table pixel in order, with its footprint
// and the lookups of its bins in the pool's sorted name index, which no one changes during the
// frame (new nodes are not searched until the next sort). It stops at a pixel whose footprint
// would stop the run; the projection then does that pixel and the rest itself.
struct AheadRun {
  const MapState* m;
  NodePool* pool;
  FrameVotes* v;
  const float* FRAME;
  dcm cam2equ, cam2edge;
  int member;
};

// Table pixel k as the look-ahead takes it, short of the lookups: its state, directions and, for
// a pixel that votes, its footprint at the vote entries from `next` on (`next` then moves past
// them). A footprint that would stop the run makes the pixel unsure: the projection does it.
PixelAhead ahead_pixel(const AheadRun& a, std::int32_t k, std::int32_t& next) {
  const MapState& m = *a.m;
  FrameVotes& v = *a.v;
  const std::size_t e = std::size_t(k - 1);
  PixelSky ps;
  PixelAhead st = sky_of_pixel(m, a.cam2equ, a.cam2edge, a.member, a.FRAME, k, ps);
  if (st == PixelAhead::votes || st == PixelAhead::off_window) {
    for (int c = 0; c < 5; ++c) {
      v.X[e * 5 + c] = ps.X[c];
      v.Y[e * 5 + c] = ps.Y[c];
    }
    v.PA[e * 2] = ps.pa;
    v.PA[e * 2 + 1] = ps.pb;
  }
  if (st == PixelAhead::votes) {
    std::int32_t* names = &v.NAME[std::size_t(next)];
    const std::int32_t n =
        zelk_qorm_pixel_count(m.options.LEVEL, ps.X, ps.Y, QORM__FOOTPRINT, names);
    bool sound = n >= 1 && n <= QORM__FOOTPRINT;
    for (std::int32_t i = 0; i < n && sound; ++i) sound = names[i] >= 1;
    if (!sound) {
      st = PixelAhead::unsure;
    } else {
      v.FIRST[e] = next;
      v.COUNT[e] = n;
      next += n;
    }
  }
  v.STATE[e] = static_cast<std::uint8_t>(st);
  return st;
}

// Pixels the look-ahead keeps ready before it spends time on storing votes.
constexpr std::int32_t STORE_LEAD = 128;

// Table pixel k as the look-ahead takes it: its state, directions and footprint (from the
// preparation when the pixel was prepared) and the lookups of its bins, with `hint` the caller's
// lookup hint; then the pixel is published (entries, done). Pixels are done in table order, by one
// thread at a time.
PixelAhead ahead_one(const AheadRun& a, std::int32_t k, std::int32_t& hint) {
  FrameVotes& v = *a.v;
  const std::size_t e = std::size_t(k - 1);
  PixelAhead st;
  std::int32_t from = 0, to = 0;
  if (k <= v.prepared) {
    st = static_cast<PixelAhead>(v.STATE[e]);
    if (st == PixelAhead::votes) {
      from = v.FIRST[e];
      to = from + v.COUNT[e];
    }
  } else {
    from = v.next_entry;
    st = ahead_pixel(a, k, v.next_entry);
    to = v.next_entry;
  }
  if (st == PixelAhead::votes) {
    for (std::int32_t i = from; i < to; ++i) {
      v.FOUND[std::size_t(i)] = zelk_qorm_find_position(*a.pool, v.NAME[std::size_t(i)], hint);
    }
    v.entries.store(to, std::memory_order_release);
  }
  v.done.store(k, std::memory_order_release);
  return st;
}

// The look-ahead of one frame: every table pixel in order, with its footprint and the lookups of
// its bins in the pool's sorted name index, which no one changes during the frame (new nodes are
// not searched until the next sort). Pixels the projection's thread prepared while the pool sorted
// need only their lookups, and the pixels that thread took for itself before the look-ahead
// started are skipped. It stops at a pixel whose footprint would stop the run; the projection
// then does that pixel and the rest itself. With two threads it stores the votes handed over
// meanwhile.
void look_ahead_pixels(const AheadRun& a) {
  FrameVotes& v = *a.v;
  const std::int32_t taken_here = v.claimed.fetch_or(FrameVotes::CLOSED, std::memory_order_acq_rel);
  if (taken_here > 0) {
    for (SpinWait spin; v.done.load(std::memory_order_acquire) < taken_here;) spin.step();
    if (static_cast<PixelAhead>(v.STATE[std::size_t(taken_here - 1)]) == PixelAhead::unsure) return;
  }
  const bool store = a.pool->vote_writes().on();
  std::int32_t hint = 0;
  for (std::int32_t k = taken_here + 1; k <= a.m->fov.NFOV; ++k) {
    const PixelAhead st = ahead_one(a, k, hint);
    // The votes handed over are stored while the projection has enough pixels ready to go on.
    if (store && st == PixelAhead::votes &&
        k - v.taken.load(std::memory_order_relaxed) > STORE_LEAD) {
      zelk_qorm_store_handed_votes(*a.pool);
    }
    if (st == PixelAhead::unsure) return;
  }
}

// The look-ahead's job: the pixels, then (two threads) storing the frame's votes handed over by
// the projection until it closes the frame.
void look_ahead(void* arg) {
  const AheadRun& a = *static_cast<const AheadRun*>(arg);
  look_ahead_pixels(a);
  if (!a.pool->vote_writes().on()) return;
  for (SpinWait spin; !a.pool->vote_writes().finished();) {
    if (!zelk_qorm_store_handed_votes(*a.pool)) spin.step();
  }
}

// Pixels prepared a few at a time while the pool sorts (the steps are short so that the sort's
// end is noticed soon).
constexpr std::int32_t PREPARE_STEP = 64;

// One step of the work done while the pool sorts its names: the next PREPARE_STEP pixels of the
// frame as the look-ahead takes them, short of the lookups. False once every pixel is prepared
// or an unsure one is met.
bool prepare_pixels(void* arg) {
  const AheadRun& a = *static_cast<const AheadRun*>(arg);
  FrameVotes& v = *a.v;
  const std::int32_t end = std::min(a.m->fov.NFOV, v.prepared + PREPARE_STEP);
  for (std::int32_t k = v.prepared + 1; k <= end; ++k) {
    v.prepared = k;
    if (ahead_pixel(a, k, v.next_entry) == PixelAhead::unsure) return false;
  }
  return end < a.m->fov.NFOV;
}

}  // namespace

void zelk_hdr_quaternion(const HDR& hdr, int type, quaternion& Q) {
  Q = {hdr.slot(HDR_QUAT), hdr.slot(HDR_QUAT + 1), hdr.slot(HDR_QUAT + 2), hdr.slot(HDR_QUAT + 3)};
  if (type <= 0) return;
  const long long icam = hdr.whole(HDR_CAMERA);
  zelk_check_camera("hdr_quaternion", static_cast<int>(icam), 0);  // camera only
  quaternion_multiply(Q, QCAM[std::size_t(icam - 1)], Q);
  quaternion_multiply(Q, QORQA, Q);
  if (type == 2) quaternion_inverse(Q, Q);
}

bool zelk_qorm_checkpix(std::int32_t, const double v[3], const quaternion& q) {
  double x = v[0], y = v[1], z = v[2];
  quaternion_rotate_xyz(q, x, y, z);
  return !(y < 0.0);
}

void zelk_fitplane(float Z[3][3], float& mean, float& gx, float& gy, float& var) {
  float sum = 0.0f;
  for (int b = 0; b < 3; ++b) {
    for (int a = 0; a < 3; ++a) {
      if (a != 1 || b != 1) sum += Z[a][b];
    }
  }
  mean = sum / 8.0f;
  gx = 0.0f;
  for (int b = 0; b < 3; ++b) gx += Z[0][b] - Z[2][b];
  gx /= 6.0f;
  gy = 0.0f;
  for (int a = 0; a < 3; ++a) gy += Z[a][0] - Z[a][2];
  gy /= 6.0f;
  float ss = 0.0f;
  for (int b = 0; b < 3; ++b) {
    for (int a = 0; a < 3; ++a) {
      Z[a][b] = Z[a][b] - mean + float(a - 1) * gx + float(b - 1) * gy;
      if (a != 1 || b != 1) ss += Z[a][b] * Z[a][b];
    }
  }
  var = ss / 5.0f;
}

void zelk_qorm_addvalue(float v, float P, float n, float& S) {
  if (n == 0.0f) {
    S = v;
    return;
  }
  const float d = v - S / n;
  if (std::fabs(d) > P / 2.0f) {
    if (d > 0.0f) v -= std::fabs(P);
    if (d < 0.0f) v += std::fabs(P);
  }
  S += v;
}

namespace {

// The attitude of the frame: the map's quaternions QQ_EQU2CAM, QQ_CAM2EQU and QQ_CAM2CAM_EDGE,
// and one matrix for each turn that rotates every vector exactly as its quaternion would.
void frame_attitude(MapState& m, const HDR& hdr, dcm& cam2equ, dcm& cam2edge) {
  zelk_hdr_quaternion(hdr, 1, m.frame.QQ_EQU2CAM);
  quaternion_inverse(m.frame.QQ_EQU2CAM, m.frame.QQ_CAM2EQU);
  quaternion_multiply(m.frame.QQ_CAM2EQU, m.orbit.QQ_EQU2CAM_EDGE, m.frame.QQ_CAM2CAM_EDGE);
  quaternion_dcm(m.frame.QQ_CAM2EQU, cam2equ);
  quaternion_dcm(m.frame.QQ_CAM2CAM_EDGE, cam2edge);
}

// The time of the frame in the map, as the pixels' values for the orbit_fraction and
// time_since_origin maps, on the run's orbit table. Returns the frame's time.
time2 frame_time(MapState& m, OrbitTable& orbits, const HDR& hdr) {
  const time2 t = zelk_hdr_time(hdr);
  std::int32_t iorbit = 0;
  double forbit = 0.0;
  orbits.zelk_orbit2(t, iorbit, forbit);
  lowval(m.frame, LowresMap::orbit_fraction) =
      static_cast<float>(double(iorbit - m.orbit.THISORBIT) + forbit);
  time2 dt = time2delta(t, m.orbit.TORIGIN);
  std::array<std::int32_t, 4> hms{};
  time2hms(0, dt, hms);
  lowval(m.frame, LowresMap::time_since_origin) =
      static_cast<float>(double(dt.day) * 86400.0 + hms[0] * 3600.0 + hms[1] * 60.0 + hms[2]);
  return t;
}

// The Sun seen from the camera: theta-x and theta-y [deg] (the pixels' values for their maps),
// and the glare amplitude there, 0 without glare removal or with the Sun less than 1 degree
// above the camera's x-y plane or off the glare table.
float sun_glare(MapState& m, const HDR& hdr) {
  const double sx = hdr.slot(HDR_SUN), sy = hdr.slot(HDR_SUN + 1), sz = hdr.slot(HDR_SUN + 2);
  const double thx = std::atan2(sx, sz) * RAD2DEG;
  const double thy = std::atan2(sy, sz) * RAD2DEG;
  lowval(m.frame, LowresMap::theta_x) = static_cast<float>(thx);
  lowval(m.frame, LowresMap::theta_y) = static_cast<float>(thy);
  float G = 0.0f;
  if (!m.options.BKEEPGLARE && sz > QORM__SIN_1DEG) {
    const std::int32_t ix =
        nint(double(m.calibration.DX_GLARE) * thx + double(m.calibration.CX_GLARE));
    const std::int32_t iy =
        nint(double(m.calibration.DY_GLARE) * std::fabs(thy) + double(m.calibration.CY_GLARE));
    if (ix >= 1 && ix <= QORM__GLARE_NX && iy >= 1 && iy <= QORM__GLARE_NY) {
      G = m.calibration.GLARE_FACTOR[std::size_t(iy - 1) * QORM__GLARE_NX + std::size_t(ix - 1)];
    }
  }
  return G;
}

// Which pixels of a frame at time t belong to the map near an orbit boundary: 0 all pixels,
// 1 those seen on the new orbit's side, 2 the rest.
int orbit_side(const MapState& m, const time2& t) {
  if (m.options.BONESKY) return 0;
  if (time2compare(t, m.orbit.TLOWLTD) < 0) return 1;
  if (time2compare(t, m.orbit.THIGHLTD) > 0) return 2;
  return 0;
}

// What one frame's pixels are corrected with and what they add up to.
struct FrameRun {
  MapState& m;
  NodePool& pool;
  FillSettings fill;     // FillSettings::from(m.options)
  const float* FRAME;
  const float* PATTERN;  // m.calibration.PATTERN
  const float* LSFF;     // m.calibration.LSFF
  float ped, kdark;  // pedestal, dark current per unit of the calibration pattern's dark
  float G;           // glare amplitude (0: none)
  float zcut;        // plane-fit cut of the camera-3 flag
  float period;      // orbit period [s], the period of the time average
  std::int32_t nexamined = 0, nbad = 0, nnegative = 0;
  // Vote entries of the look-ahead whose slots (and, further on, vote places) were asked for.
  std::int32_t slots_asked = 0, votes_asked = 0;

  // Value of pixel h (1-based) corrected for pedestal, dark current and flat field, without
  // glare (single precision, like the frame values).
  float corrected(std::int32_t h) const {
    return (FRAME[h - 1] - ped - kdark * PATTERN[h - 1]) / LSFF[h - 1];
  }
};

// Makes the look-ahead's store ready for a frame (nothing done, nothing prepared). False when
// the table has no pixels: there is no look-ahead then.
bool ready_look_ahead(AheadRun& ahead, std::unique_ptr<FrameVotes>& votes) {
  if (ahead.m->fov.NFOV <= 0) return false;
  if (!votes) votes = std::make_unique<FrameVotes>();
  ahead.v = votes.get();
  ahead.v->done.store(0, std::memory_order_relaxed);
  ahead.v->entries.store(0, std::memory_order_relaxed);
  ahead.v->taken.store(0, std::memory_order_relaxed);
  ahead.v->prepared = 0;
  ahead.v->next_entry = 0;
  ahead.v->claimed.store(0, std::memory_order_relaxed);
  ahead.v->own_hint = 0;
  return true;
}

// Starts the look-ahead of the frame on the helper thread (once it has sorted the pool's names,
// when the frame goes on before that), or does it here first when the run has one thread: the
// whole frame's footprints and lookups are then known before the first vote is stored, so the
// pool's slots and vote blocks can be fetched from memory ahead of their votes.
void start_look_ahead(HelperThread* helper, AheadRun& ahead) {
  if (helper != nullptr) {
    if (!zelk_qorm_flush_then(*ahead.pool, look_ahead, &ahead)) helper->start(look_ahead, &ahead);
  } else {
    look_ahead(&ahead);
  }
}

// Steps 1 to 6 of table pixel k (see sky_of_pixel): from the look-ahead while it is in use, once
// it has done the pixel; else worked out here. A pixel the look-ahead was unsure of ends its use
// for the rest of the frame.
inline PixelAhead pixel_directions(const AheadRun& a, bool& from_ahead, std::int32_t k,
                                   PixelSky& ps) {
  if (!from_ahead) return sky_of_pixel(*a.m, a.cam2equ, a.cam2edge, a.member, a.FRAME, k, ps);
  FrameVotes& v = *a.v;
  const std::size_t e = std::size_t(k - 1);
  v.taken.store(k, std::memory_order_relaxed);
  if (v.done.load(std::memory_order_acquire) < k) {
    // Before the look-ahead starts, the pixel is worked out here as it would.
    std::int32_t last = k - 1;
    if (v.claimed.compare_exchange_strong(last, k, std::memory_order_acq_rel)) {
      ahead_one(a, k, v.own_hint);
    }
  }
  for (SpinWait spin; v.done.load(std::memory_order_acquire) < k;) spin.step();
  const PixelAhead st = static_cast<PixelAhead>(v.STATE[e]);
  if (st == PixelAhead::unsure) {
    from_ahead = false;  // this pixel and the rest are worked out here
    return sky_of_pixel(*a.m, a.cam2equ, a.cam2edge, a.member, a.FRAME, k, ps);
  }
  if (st == PixelAhead::votes || st == PixelAhead::off_window) {
    for (int c = 0; c < 5; ++c) {
      ps.X[c] = v.X[e * 5 + c];
      ps.Y[c] = v.Y[e * 5 + c];
    }
    ps.pa = v.PA[e * 2];
    ps.pb = v.PA[e * 2 + 1];
  }
  return st;
}

// The value of pixel H (column q, row r; table entry k) corrected and with glare removed: the
// pixel's brightness value (times the geometric factor), with its direction cosine angle and
// count (one pixel). A negative value is counted, and the first 19 are reported, when the run
// reports at that level.
inline void pixel_value(FrameRun& f, std::int32_t k, std::int32_t H, std::int32_t q,
                        std::int32_t r) {
  MapState& m = f.m;
  const float w0 = f.FRAME[H - 1];
  const float v_noglare = f.corrected(H);
  float V = v_noglare;
  if (f.G != 0.0f) V = V - f.G * m.calibration.GLARE_MAP[H - 1];
  if (m.options.ISILENT <= 0 && V < 0.0f) {
    ++f.nnegative;
    if (f.nnegative < 20) {
      say(ROUTINE, "W", m.frame.CURRENTNAME,
          "I<0 [" + int2str(q) + "," + int2str(r) + "]: " + flt2str(w0, -2) + " " +
              flt2str(v_noglare, -2) + " " + flt2str(V, -2));
    } else if (f.nnegative == 20) {
      say(ROUTINE, "W", m.frame.CURRENTNAME, ".... and more");
    }
  }
  lowval(m.frame, LowresMap::brightness) = V * m.fov.GEOMETRIC[std::size_t(k - 1)];
  lowval(m.frame, LowresMap::direction_x) = static_cast<float>(m.fov.THETAX[std::size_t(k - 1)]);
  lowval(m.frame, LowresMap::pixel_count) = 1.0f;
}

// The vote's flags of pixel H (column q, row r) centred at (ra, dec): bit 0 near a star (the
// star mask there, kept only where the plane through the 3 x 3 neighbourhood is steep), bit 1 a
// suspect camera-3 pixel (its residual from that plane).
inline std::int8_t vote_flags(FrameRun& f, std::int32_t H, std::int32_t q, std::int32_t r,
                              double ra, double dec) {
  MapState& m = f.m;
  std::int32_t s = star_mask_at(m.calibration.MASK.data(), ra, dec);
  bool c3flag = false;
  if (m.options.ICAM == 3 || s == 1) {
    const std::int32_t NX = m.options.NX;
    for (int b = 0; b < 3; ++b) {
      for (int a = 0; a < 3; ++a) {
        m.frame.ZZ[a][b] = f.corrected((r - 2 + b) * NX + (q - 1 + a));
      }
    }
    float mean = 0.0f, gx = 0.0f, gy = 0.0f, var = 0.0f;
    zelk_fitplane(m.frame.ZZ, mean, gx, gy, var);
    if (s == 1 && std::sqrt(gx * gx + gy * gy) <= 50.0f) s = 0;
    if (m.options.ICAM == 3) {
      const float c5 = m.frame.ZZ[1][1];
      const float dark = m.calibration.CAL_PATTERN_DARK;
      c3flag = std::fabs(c5) > f.zcut &&
               (c5 * c5 > 25.0f * var ||
                (c5 < 0.0f && f.PATTERN[H - 1] - (1.0f + 0.01f * float(r)) * 0.4f * dark > 50.0f));
    }
  }
  return static_cast<std::int8_t>((s == 1 ? 1 : 0) + (c3flag ? 2 : 0));
}

// Stores the vote of pixel H (table entry k; its brightness value) in the node pool: with the
// footprint and lookups of the look-ahead when `ahead` is given, else from the directions in
// m.frame.X, m.frame.Y.
inline void cast_vote(FrameRun& f, const FrameVotes* ahead, std::int32_t k, std::int32_t H,
                      std::int8_t flag) {
  MapState& m = f.m;
  const NodeVote vote{lowval(m.frame, LowresMap::brightness), H, flag};
  if (ahead != nullptr) {
    const std::size_t e = std::size_t(k - 1);
    const std::size_t first = std::size_t(ahead->FIRST[e]);
    // The votes land in nodes all over the pool: the slots of the entries SLOTS_AHEAD further on
    // and the vote places of those VOTES_AHEAD further on are asked for now, so that they are at
    // hand when their turn comes (the look-ahead may still be writing later entries).
    constexpr std::int32_t SLOTS_AHEAD = 96, VOTES_AHEAD = 48;
    const std::int32_t ready = ahead->entries.load(std::memory_order_acquire);
    const std::int32_t end = static_cast<std::int32_t>(first) + ahead->COUNT[e];
    const std::int32_t* found = ahead->FOUND.data();
    for (const std::int32_t to = std::min(end + SLOTS_AHEAD, ready); f.slots_asked < to;) {
      zelk_qorm_prefetch_slot(f.pool, found[f.slots_asked++]);
    }
    // (With two threads the helper stores the votes and asks for their places itself.)
    if (!f.pool.vote_writes().on()) {
      for (const std::int32_t to = std::min(end + VOTES_AHEAD, ready); f.votes_asked < to;) {
        zelk_qorm_prefetch_vote(f.pool, found[f.votes_asked++]);
      }
    }
    zelk_qorm_fill_found(f.pool, f.fill, ahead->COUNT[e], &ahead->NAME[first],
                         &ahead->FOUND[first], vote);
  } else {
    zelk_qorm_fill(f.pool, f.fill, m.frame.X.data(), m.frame.Y.data(), vote);
  }
}

// Adds the pixel's values to the low-resolution cell of (ra, dec): the sum of values and the
// pixel count, and the running averages of the angles and times, each about its period.
inline void add_to_lowres(FrameRun& f, double ra, double dec) {
  MapState& m = f.m;
  std::int32_t il = 0, jl = 0;
  if (!lowres_cell(ra, dec, il, jl)) bad_bin_stop("qorm_sky: bad low res bin, darn", ra, dec);
  const float n = lowres_at(m.arrays, il, jl, LowresMap::pixel_count);
  auto average = [&](LowresMap map, float P) {
    zelk_qorm_addvalue(lowval(m.frame, map), P, n, lowres_at(m.arrays, il, jl, map));
  };
  average(LowresMap::direction_x, 360.0f);
  average(LowresMap::pa_north, 360.0f);
  average(LowresMap::pa_equinox, 360.0f);
  average(LowresMap::theta_x, 360.0f);
  average(LowresMap::theta_y, 360.0f);
  average(LowresMap::orbit_fraction, 1.0f);
  average(LowresMap::time_since_origin, f.period);
  lowres_at(m.arrays, il, jl, LowresMap::brightness) += lowval(m.frame, LowresMap::brightness);
  lowres_at(m.arrays, il, jl, LowresMap::pixel_count) += 1.0f;
}

// The pixels of the field-of-view table in order: directions, value, flags, vote and
// low-resolution sums of every pixel of the map that has a value and lies in the sky window.
void project_pixels(FrameRun& f, const AheadRun& ahead, bool from_ahead) {
  MapState& m = f.m;
  for (std::int32_t k = 1; k <= m.fov.NFOV; ++k) {
    const std::int32_t H = m.fov.PFOV[std::size_t(k - 1)];
    PixelSky ps;
    const PixelAhead st = pixel_directions(ahead, from_ahead, k, ps);
    if (st == PixelAhead::outside) continue;
    ++f.nexamined;
    if (st == PixelAhead::bad) {
      ++f.nbad;
      continue;
    }
    lowval(m.frame, LowresMap::pa_north) = static_cast<float>(ps.pa);
    lowval(m.frame, LowresMap::pa_equinox) = static_cast<float>(ps.pb);
    const double ra = ps.X[0];
    const double dec = ps.Y[0];
    m.frame.X[0] = ra;
    m.frame.Y[0] = dec;
    if (st == PixelAhead::off_window) continue;
    for (int c = 1; c < 5; ++c) {
      m.frame.X[std::size_t(c)] = ps.X[c];
      m.frame.Y[std::size_t(c)] = ps.Y[c];
    }
    const std::int32_t r = (H - 1) / m.options.NX + 1;
    const std::int32_t q = (H - 1) % m.options.NX + 1;
    pixel_value(f, k, H, q, r);
    const std::int8_t flag = vote_flags(f, H, q, r, ra, dec);
    cast_vote(f, from_ahead ? ahead.v : nullptr, k, H, flag);
    add_to_lowres(f, ra, dec);
  }
}

// The frame counts of the map: the first frame with a pixel examined starts it (and is
// reported), every such frame is counted and is the map's last so far.
void count_frame(MapState& m, const time2& t, std::int32_t nexamined, std::int32_t& nFrames) {
  if (nexamined <= 0) return;
  if (nFrames == 0) {
    m.orbit.TFIRSTFRM = t;
    say(ROUTINE, "I", m.frame.CURRENTNAME, "starts orbit " + int2str(m.orbit.THISORBIT));
  }
  nFrames += 1;
  m.orbit.TLASTFRM = t;
}

// The reports of a frame: the pool's progress, then negative and bad pixels.
void frame_reports(const FrameRun& f) {
  const MapState& m = f.m;
  if (m.options.ISILENT <= 0) zelk_qorm_print(f.pool);
  if (m.options.ISILENT <= 1) {
    if (f.nnegative > 0) {
      say(ROUTINE, "W", "negative",
          "intensity in " + int2str(f.nnegative) + "/" + int2str(f.nexamined) + " pixels");
    }
    if (f.nbad > 0) {
      say(ROUTINE, "W", "ignored",
          int2str(f.nbad) + "/" + int2str(f.nexamined) + " bad pixels");
    }
  }
}

}  // namespace

void SkyMap::zelk_qorm_sky(const HDR& hdr, std::int32_t& nFrames, const float* FRAME) {
  MapState& m = *map_;
  NodePool& pool = *pool_;

  dcm cam2equ, cam2edge;
  frame_attitude(m, hdr, cam2equ, cam2edge);
  // Pedestal and dark current (single precision, like the frame values they correct).
  const float ped = static_cast<float>(hdr.slot(HDR_PEDESTAL));
  const float dark = static_cast<float>(hdr.slot(HDR_DARK_CUR));
  const time2 t = frame_time(m, in_.orbits, hdr);
  const float G = sun_glare(m, hdr);
  if (m.options.ISILENT <= 2) say(ROUTINE, "I", "<hh:mm:ss>", ".#frame " + m.frame.CURRENTNAME);

  // With a second thread the directions, footprints and lookups are worked out ahead
  // (look_ahead) and taken from there in table order. While the helper sorts the pool's names,
  // this thread goes on with the frame where the name index is known without the sort (the new
  // nodes wait for their slots), else it starts on the directions and footprints.
  HelperThread* helper = pool.helper();
  AheadRun ahead{&m, &pool, nullptr, FRAME, cam2equ, cam2edge, orbit_side(m, t)};
  const bool from_ahead = ready_look_ahead(ahead, votes_);
  FlushIdleWork idle;
  if (helper != nullptr && from_ahead) idle = FlushIdleWork{prepare_pixels, &ahead, true};

  // Nodes this attitude can no longer reach are combined and freed.
  zelk_qorm_flush_sort(pool, m.arrays, FlushSettings::from(m.options),
                       {m.frame.QQ_EQU2CAM.data(), QORM__FLUSH_RADIUS, zelk_qorm_node_radius},
                       idle);
  zelk_qorm_save(pool);

  FrameRun f{.m = m,
             .pool = pool,
             .fill = FillSettings::from(m.options),
             .FRAME = FRAME,
             .PATTERN = m.calibration.PATTERN.data(),
             .LSFF = m.calibration.LSFF.data(),
             .ped = ped,
             .kdark = dark / m.calibration.CAL_PATTERN_DARK,
             .G = G,
             .zcut = ZCUT[std::size_t(m.options.MODE)],
             .period = static_cast<float>(m.orbit.THISPERIOD)};
  // With two threads the helper also stores the frame's votes (pool.vote_writes()), once the
  // look-ahead is done between its pixels, and its job ends when the frame is closed and they
  // are all in.
  if (from_ahead) {
    if (helper != nullptr) pool.vote_writes().open();
    start_look_ahead(helper, ahead);
  }
  project_pixels(f, ahead, from_ahead);
  zelk_qorm_await_sort(pool);  // the new nodes still waiting take their slots
  if (helper != nullptr) {
    pool.vote_writes().close();
    helper->wait();
    pool.vote_writes().stop();
  }

  count_frame(m, t, f.nexamined, nFrames);
  frame_reports(f);
}

}  // namespace zelk
