// SGP4 orbit propagator for near-Earth element sets (Spacetrack Report No. 3), double precision.
//
// Units inside the propagator are Earth radii, minutes and radians: elements go in as radians and
// radians per minute, the state comes out in Earth radii and Earth radii per minute in the
// equatorial frame of the model (true equator, mean equinox). The constants are the WGS-72 ones
// of the report, truncated as the report writes them; results are reproducible bit for bit.
#pragma once

namespace zelk {

// Physical and model constants (record c1); CK2, CK4, QOMS2T and S derive from the others.
struct SgpConstants {
  double AE = 1.0;               // distance unit [Earth radii]
  double E6A = 1.0e-6;           // convergence of Kepler's equation [rad]
  double TOTHRD = 0.66666667;
  double XJ3 = -2.53881e-6;
  double XKE = 0.0743669161;     // sqrt(GM) [Earth radii^1.5 / min]
  double XKMPER = 6378.135;      // km per Earth radius
  double XMNPDA = 1440.0;        // minutes per day
  double CK2 = 0.0;              // 0.5 J2 AE^2
  double CK4 = 0.0;              // -0.375 J4 AE^4
  double QOMS2T = 0.0;           // (q0 - s)^4 [Earth radii^4]
  double S = 0.0;                // density parameter s [Earth radii]
};

// Angle constants (record c2), as truncated in the report.
struct SgpAngles {
  double DE2RA = 0.0174532925;
  double PI = 3.14159265;
  double PIO2 = 1.57079633;
  double TWOPI = 6.2831853;
  double X3PIO2 = 4.71238898;
};

// The constants with CK2, CK4, QOMS2T and S computed.
SgpConstants sgp_constants();
inline constexpr SgpAngles SGP_ANGLES{};

// Element record e1: mean elements at epoch in, state vector out.
struct SgpElements {
  double XMO = 0.0;     // mean anomaly [rad]
  double XNODEO = 0.0;  // right ascension of the ascending node [rad]
  double OMEGAO = 0.0;  // argument of perigee [rad]
  double EO = 0.0;      // eccentricity
  double XINCL = 0.0;   // inclination [rad]
  double XNO = 0.0;     // mean motion [rad/min]
  double XNDT2O = 0.0;  // first derivative of mean motion / 2 [rad/min^2]
  double XNDD6O = 0.0;  // second derivative of mean motion / 6 [rad/min^3]
  double BSTAR = 0.0;   // drag term [1/Earth radii]
  double X = 0.0, Y = 0.0, Z = 0.0;           // position [Earth radii]
  double XDOT = 0.0, YDOT = 0.0, ZDOT = 0.0;  // velocity [Earth radii/min]
  double EPOCH = 0.0;   // epoch as read, YYDDD.DDDDDDDD
};

// The propagator: the element record and the quantities derived from it at initialisation.
class Sgp4 {
 public:
  Sgp4();

  SgpElements e1;

  // Propagates e1 to `tsince` minutes after its epoch into e1.X .. e1.ZDOT. When `iflag` is not 0
  // the derived quantities are first recomputed from e1 and `iflag` is set to 0; call with
  // iflag = 1 after every change of the elements.
  void sgp4d(int& iflag, double tsince);

  const SgpConstants& constants() const { return c1_; }

 private:
  SgpConstants c1_;
  // Quantities fixed at initialisation.
  double aodp_ = 0, aycof_ = 0, c1_drag_ = 0, c4_ = 0, c5_ = 0, cosio_ = 0, d2_ = 0, d3_ = 0,
         d4_ = 0, delmo_ = 0, eta_ = 0, omgcof_ = 0, omgdot_ = 0, sinio_ = 0, sinmo_ = 0,
         t2cof_ = 0, t3cof_ = 0, t4cof_ = 0, t5cof_ = 0, x1mth2_ = 0, x3thm1_ = 0, x7thm1_ = 0,
         xlcof_ = 0, xmcof_ = 0, xmdot_ = 0, xnodcf_ = 0, xnodot_ = 0, xnodp_ = 0;
  bool isimp_ = false;
};

}  // namespace zelk
