// Prints the DSTU 4145 curve parameters that Bouncy Castle carries, one
// line per curve: name, a, b, n, cofactor h and the base point. Row 0 of
// the module's table is the m = 163 curve with the base point of the
// standard's worked example.
import java.math.BigInteger;

import org.bouncycastle.asn1.ASN1ObjectIdentifier;
import org.bouncycastle.asn1.ua.DSTU4145NamedCurves;
import org.bouncycastle.crypto.params.ECDomainParameters;
import org.bouncycastle.math.ec.ECPoint;

public class Dstu4145Params {
  static final String[] NAMES = {"DSTU163", "DSTU233", "DSTU257", "DSTU307", "DSTU367", "DSTU431"};
  static final int[] ARCS = {0, 5, 6, 7, 8, 9};

  public static void main(String[] args) {
    for (int i = 0; i < NAMES.length; i++) {
      ECDomainParameters d = DSTU4145NamedCurves.getByOID(
          new ASN1ObjectIdentifier("1.2.804.2.1.1.1.1.3.1.1.2." + ARCS[i]));
      ECPoint g = d.getG().normalize();
      if (i == 0) {
        g = d.getCurve().createPoint(new BigInteger("72d867f93a93ac27df9ff01affe74885c8c540420", 16),
            new BigInteger("0224a9c3947852b97c5599d5f4ab81122adc3fd9b", 16));
        if (!g.multiply(d.getN()).isInfinity()) throw new RuntimeException("example point");
      }
      System.out.println("name=" + NAMES[i] + " a=" + d.getCurve().getA().toBigInteger().toString(16)
          + " b=" + d.getCurve().getB().toBigInteger().toString(16) + " n=" + d.getN().toString(16)
          + " h=" + d.getH().toString(16) + " gx=" + g.getAffineXCoord().toBigInteger().toString(16)
          + " gy=" + g.getAffineYCoord().toBigInteger().toString(16));
    }
  }
}
