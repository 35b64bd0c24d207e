/*
 * Propagates one set of mean orbital elements to a position and velocity with the SGP4 model, in
 * Earth radii and minutes. sgp4d works in two stages: a nonzero iflag derives coefficients that
 * depend only on the elements and stores them in the object, and each call then applies them to
 * the elapsed time. The second stage adds drift and drag, long-period terms, the solution of
 * Kepler's equation and short-period terms, in that order, each using the results before it. The
 * elements in e1 must stay the same between an initialising call and the calls that reuse its
 * coefficients, because both stages read them.
 */
#include "ephem/sgp4.h"

#include <cmath>

namespace zelk {

namespace {

// Angle of (cosx, sinx) in [0, 2 pi), with the report's truncated constants.
double actan(double sinx, double cosx) {
  const SgpAngles& c2 = SGP_ANGLES;
  if (cosx == 0.0) {
    if (sinx == 0.0) return 0.0;
    return sinx > 0.0 ? c2.PIO2 : c2.X3PIO2;
  }
  // atan covers only -pi/2 to pi/2, so the base moves the result to the right quadrant: sine 1
  // with cosine -1 gives pi - pi/4 = 3 pi/4, and sine -1 with cosine 1 gives 2 pi - pi/4.
  double base = 0.0;
  if (cosx < 0.0) {
    base = c2.PI;
  } else {
    if (sinx == 0.0) return 0.0;
    if (sinx < 0.0) base = c2.TWOPI;
  }
  return base + std::atan(sinx / cosx);
}

// x reduced to [0, 2 pi) by whole turns of TWOPI.
double fmod2p(double x) {
  const double twopi = SGP_ANGLES.TWOPI;
  const double i = std::trunc(x / twopi);
  double r = x - i * twopi;
  // trunc rounds towards zero, so a negative x leaves a negative remainder: -1 gives 0 turns and
  // then 2 pi - 1 = 5.283.
  if (r < 0.0) r += twopi;
  return r;
}

double pow4(double x) { return x * x * x * x; }

}  // namespace

SgpConstants sgp_constants() {
  SgpConstants c;
  c.CK2 = 0.000541308 * c.AE * c.AE;
  c.CK4 = 6.2098875e-7 * c.AE * c.AE * c.AE * c.AE;
  // 42 is 120 - 78, the height difference in km for the default s of 78 km on the next line; sgp4d
  // rebuilds both values for low perigees.
  c.QOMS2T = pow4(42.0 * c.AE / c.XKMPER);
  c.S = c.AE * (1.0 + 78.0 / c.XKMPER);
  return c;
}

Sgp4::Sgp4() : c1_(sgp_constants()) {}

// tsince is in minutes from the epoch of the elements and may be negative. The caller sets iflag
// nonzero whenever it has put a different set into e1.
void Sgp4::sgp4d(int& iflag, double tsince) {
  const SgpConstants& c = c1_;
  const double ae = c.AE;
  const double ck2 = c.CK2;
  const double xke = c.XKE;

  if (iflag != 0) {
    // Recover the original mean motion and semimajor axis from the Kozai mean motion.
    const double a1 = std::pow(xke / e1.XNO, c.TOTHRD);
    cosio_ = std::cos(e1.XINCL);
    const double theta2 = cosio_ * cosio_;
    x3thm1_ = 3.0 * theta2 - 1.0;
    const double eosq = e1.EO * e1.EO;
    const double betao2 = 1.0 - eosq;
    const double betao = std::sqrt(betao2);
    const double del1 = 1.5 * ck2 * x3thm1_ / (a1 * a1 * betao * betao2);
    const double ao = a1 * (1.0 - del1 * (0.5 * c.TOTHRD + del1 * (1.0 + 134.0 / 81.0 * del1)));
    const double delo = 1.5 * ck2 * x3thm1_ / (ao * ao * betao * betao2);
    xnodp_ = e1.XNO / (1.0 + delo);
    aodp_ = ao / (1.0 - delo);

    // Below 220 km perigee height the drag terms are truncated to low order.
    isimp_ = (aodp_ * (1.0 - e1.EO) / ae) < (220.0 / c.XKMPER + ae);

    // Below 156 km perigee height the atmosphere parameters s and qoms2t change.
    double s4 = c.S;
    double qoms24 = c.QOMS2T;
    const double perige = (aodp_ * (1.0 - e1.EO) - ae) * c.XKMPER;
    if (perige < 156.0) {
      // A perigee height of 130 km gives s4 = 52 and a difference of 120 - 52 = 68 km. At 98 km
      // the formula reaches 20, so the floor below joins on without a jump.
      s4 = perige - 78.0;
      if (perige <= 98.0) s4 = 20.0;
      qoms24 = pow4((120.0 - s4) * ae / c.XKMPER);
      // From here on s4 is a distance from the Earth's centre in Earth radii; the line above still
      // needs it as a height in km.
      s4 = s4 / c.XKMPER + ae;
    }
    const double pinvsq = 1.0 / (aodp_ * aodp_ * betao2 * betao2);
    const double tsi = 1.0 / (aodp_ - s4);
    eta_ = aodp_ * e1.EO * tsi;
    const double etasq = eta_ * eta_;
    const double eeta = e1.EO * eta_;
    // The absolute value keeps the power 3.5 below defined when eta_ exceeds 1.
    const double psisq = std::fabs(1.0 - etasq);
    const double coef = qoms24 * pow4(tsi);
    const double coef1 = coef / std::pow(psisq, 3.5);
    const double c2 = coef1 * xnodp_ *
                      (aodp_ * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                       0.75 * ck2 * tsi / psisq * x3thm1_ * (8.0 + 3.0 * etasq * (8.0 + etasq)));
    c1_drag_ = e1.BSTAR * c2;
    sinio_ = std::sin(e1.XINCL);
    // The ratio of the third to the second zonal harmonic; it scales the long-period coefficients
    // xlcof_ and aycof_ as well as c3.
    const double a3ovk2 = -c.XJ3 / ck2 * ae * ae * ae;
    x1mth2_ = 1.0 - theta2;
    // The two terms below divide by the eccentricity; for near-circular orbits they are
    // ill-conditioned (and infinite at zero), while their effect on the position vanishes with
    // the eccentricity, so they are left out there.
    const bool eccentric = e1.EO > 1.0e-4;
    const double c3 = eccentric ? coef * tsi * a3ovk2 * xnodp_ * ae * sinio_ / e1.EO : 0.0;
    c4_ = 2.0 * xnodp_ * coef1 * aodp_ * betao2 *
          (eta_ * (2.0 + 0.5 * etasq) + e1.EO * (0.5 + 2.0 * etasq) -
           2.0 * ck2 * tsi / (aodp_ * psisq) *
               (-3.0 * x3thm1_ * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                0.75 * x1mth2_ * (2.0 * etasq - eeta * (1.0 + etasq)) *
                    std::cos(2.0 * e1.OMEGAO)));
    c5_ = 2.0 * coef1 * aodp_ * betao2 * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
    const double theta4 = theta2 * theta2;
    const double temp1 = 3.0 * ck2 * pinvsq * xnodp_;
    const double temp2 = temp1 * ck2 * pinvsq;
    const double temp3 = 1.25 * c.CK4 * pinvsq * pinvsq * xnodp_;
    xmdot_ = xnodp_ + 0.5 * temp1 * betao * x3thm1_ +
             0.0625 * temp2 * betao * (13.0 - 78.0 * theta2 + 137.0 * theta4);
    const double x1m5th = 1.0 - 5.0 * theta2;
    omgdot_ = -0.5 * temp1 * x1m5th + 0.0625 * temp2 * (7.0 - 114.0 * theta2 + 395.0 * theta4) +
              temp3 * (3.0 - 36.0 * theta2 + 49.0 * theta4);
    const double xhdot1 = -temp1 * cosio_;
    xnodot_ = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * theta2) + 2.0 * temp3 * (3.0 - 7.0 * theta2)) *
                           cosio_;
    omgcof_ = e1.BSTAR * c3 * std::cos(e1.OMEGAO);
    xmcof_ = eccentric ? -c.TOTHRD * coef * e1.BSTAR * ae / eeta : 0.0;
    xnodcf_ = 3.5 * betao2 * xhdot1 * c1_drag_;
    t2cof_ = 1.5 * c1_drag_;
    xlcof_ = 0.125 * a3ovk2 * sinio_ * (3.0 + 5.0 * cosio_) / (1.0 + cosio_);
    aycof_ = 0.25 * a3ovk2 * sinio_;
    const double delmo_base = 1.0 + eta_ * std::cos(e1.XMO);
    // The value at epoch of the cube that the second stage recomputes at tsince. Subtracting it,
    // and sinmo_ likewise, makes those drag corrections zero at tsince = 0.
    delmo_ = delmo_base * delmo_base * delmo_base;
    sinmo_ = std::sin(e1.XMO);
    x7thm1_ = 7.0 * theta2 - 1.0;
    if (!isimp_) {
      const double c1sq = c1_drag_ * c1_drag_;
      // Each higher drag coefficient is built from the lower ones, so d2_, d3_ and d4_ have to be
      // formed before the t coefficients.
      d2_ = 4.0 * aodp_ * tsi * c1sq;
      const double temp = d2_ * tsi * c1_drag_ / 3.0;
      d3_ = (17.0 * aodp_ + s4) * temp;
      d4_ = 0.5 * temp * aodp_ * tsi * (221.0 * aodp_ + 31.0 * s4) * c1_drag_;
      t3cof_ = d2_ + 2.0 * c1sq;
      t4cof_ = 0.25 * (3.0 * d3_ + c1_drag_ * (12.0 * d2_ + 10.0 * c1sq));
      t5cof_ = 0.2 * (3.0 * d4_ + 12.0 * c1_drag_ * d3_ + 6.0 * d2_ * d2_ +
                      15.0 * c1sq * (2.0 * d2_ + c1sq));
    } else {
      // The second stage skips these for a low perigee; zeroing them keeps values of an earlier
      // set from lingering in the object.
      d2_ = d3_ = d4_ = t3cof_ = t4cof_ = t5cof_ = 0.0;
    }
    // Cleared through the reference, so the caller's flag itself records that the coefficients are
    // ready.
    iflag = 0;
  }

  // Secular gravity and atmospheric drag.
  const double xmdf = e1.XMO + xmdot_ * tsince;
  const double omgadf = e1.OMEGAO + omgdot_ * tsince;
  const double xnoddf = e1.XNODEO + xnodot_ * tsince;
  double omega = omgadf;
  double xmp = xmdf;
  const double tsq = tsince * tsince;
  const double xnode = xnoddf + xnodcf_ * tsq;
  double tempa = 1.0 - c1_drag_ * tsince;
  double tempe = e1.BSTAR * c4_ * tsince;
  double templ = t2cof_ * tsq;
  if (!isimp_) {
    const double delomg = omgcof_ * tsince;
    const double base = 1.0 + eta_ * std::cos(xmdf);
    const double delm = xmcof_ * (base * base * base - delmo_);
    const double temp = delomg + delm;
    xmp = xmdf + temp;
    // The same amount is added to the mean anomaly and taken from the perigee argument, so their
    // sum in xl is unchanged by it.
    omega = omgadf - temp;
    const double tcube = tsq * tsince;
    const double tfour = tsince * tcube;
    tempa = tempa - d2_ * tsq - d3_ * tcube - d4_ * tfour;
    tempe = tempe + e1.BSTAR * c5_ * (std::sin(xmp) - sinmo_);
    templ = templ + t3cof_ * tcube + tfour * (t4cof_ + tsince * t5cof_);
  }
  const double a = aodp_ * tempa * tempa;
  const double e = e1.EO - tempe;
  const double xl = xmp + omega + xnode + xnodp_ * templ;
  const double beta = std::sqrt(1.0 - e * e);
  const double xn = xke / std::pow(a, 1.5);

  // Long-period periodics.
  const double axn = e * std::cos(omega);
  double temp = 1.0 / (a * beta * beta);
  const double xll = temp * xlcof_ * axn;
  const double aynl = temp * aycof_;
  const double xlt = xl + xll;
  const double ayn = e * std::sin(omega) + aynl;

  // Kepler's equation for the eccentric longitude.
  const double capu = fmod2p(xlt - xnode);
  double temp2 = capu;
  double sinepw = 0.0, cosepw = 0.0, temp3 = 0.0, temp4 = 0.0, temp5 = 0.0, temp6 = 0.0;
  for (int i = 1; i <= 10; ++i) {
    sinepw = std::sin(temp2);
    cosepw = std::cos(temp2);
    temp3 = axn * sinepw;
    temp4 = ayn * cosepw;
    temp5 = axn * cosepw;
    temp6 = ayn * sinepw;
    // One Newton step for capu = E - axn sin E + ayn cos E. With capu = 1, axn = 0.01 and ayn = 0
    // the first step gives 1 + 0.0084147 / 0.9945970 = 1.00846.
    const double epw = (capu - temp4 + temp3 - temp2) / (1.0 - temp5 - temp6) + temp2;
    // Leaving before temp2 is updated keeps the sine, cosine and products consistent with one
    // another; they differ from the final angle by no more than the tolerance. After ten steps the
    // last values are used as they are.
    if (std::fabs(epw - temp2) <= c.E6A) break;
    temp2 = epw;
  }

  // Short-period preliminary quantities.
  const double ecose = temp5 + temp6;
  const double esine = temp3 - temp4;
  const double elsq = axn * axn + ayn * ayn;
  temp = 1.0 - elsq;
  const double pl = a * temp;
  const double r = a * (1.0 - ecose);
  double temp1 = 1.0 / r;
  const double rdot = xke * std::sqrt(a) * esine * temp1;
  const double rfdot = xke * std::sqrt(pl) * temp1;
  temp2 = a * temp1;
  const double betal = std::sqrt(temp);
  temp3 = 1.0 / (1.0 + betal);
  // The direction of the satellite in the orbital plane, measured from the ascending node; the
  // double-angle terms follow from it without further trigonometric calls.
  const double cosu = temp2 * (cosepw - axn + ayn * esine * temp3);
  const double sinu = temp2 * (sinepw - ayn - axn * esine * temp3);
  const double u = actan(sinu, cosu);
  const double sin2u = 2.0 * sinu * cosu;
  const double cos2u = 2.0 * cosu * cosu - 1.0;
  temp = 1.0 / pl;
  temp1 = ck2 * temp;
  temp2 = temp1 * temp;

  // Short-period periodics.
  const double rk = r * (1.0 - 1.5 * temp2 * betal * x3thm1_) + 0.5 * temp1 * x1mth2_ * cos2u;
  const double uk = u - 0.25 * temp2 * x7thm1_ * sin2u;
  const double xnodek = xnode + 1.5 * temp2 * cosio_ * sin2u;
  const double xinck = e1.XINCL + 1.5 * temp2 * cosio_ * sinio_ * cos2u;
  const double rdotk = rdot - xn * temp1 * x1mth2_ * sin2u;
  const double rfdotk = rfdot + xn * temp1 * (x1mth2_ * cos2u + 1.5 * x3thm1_);

  // Orientation vectors.
  const double sinuk = std::sin(uk);
  const double cosuk = std::cos(uk);
  const double sinik = std::sin(xinck);
  const double cosik = std::cos(xinck);
  const double sinnok = std::sin(xnodek);
  const double cosnok = std::cos(xnodek);
  const double xmx = -sinnok * cosik;
  const double xmy = cosnok * cosik;
  // (ux, uy, uz) points to the satellite and (vx, vy, vz) is perpendicular to it in the plane,
  // along the motion. With node and inclination zero they reduce to (cos, sin, 0) and (-sin, cos,
  // 0) of uk.
  const double ux = xmx * sinuk + cosnok * cosuk;
  const double uy = xmy * sinuk + sinnok * cosuk;
  const double uz = sinik * sinuk;
  const double vx = xmx * cosuk - cosnok * sinuk;
  const double vy = xmy * cosuk - sinnok * sinuk;
  const double vz = sinik * cosuk;

  e1.X = rk * ux;
  e1.Y = rk * uy;
  e1.Z = rk * uz;
  // The velocity joins the radial rate along u with the transverse rate along v, in Earth radii
  // per minute; ElementFile::time2zelk_eph converts the units.
  e1.XDOT = rdotk * ux + rfdotk * vx;
  e1.YDOT = rdotk * uy + rfdotk * vy;
  e1.ZDOT = rdotk * uz + rfdotk * vz;
}

}  // namespace zelk
