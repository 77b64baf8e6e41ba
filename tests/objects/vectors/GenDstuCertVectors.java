// The DSTU 4145 rows of cert_vectors.inc (gen_cert_vectors.py runs this and
// appends them): a Bouncy Castle DSTU 4145 key on the m = 257 curve
// (1.2.804.2.1.1.1.1.3.1.1.2.6), a self-signed certificate carrying it with
// a 32-byte subject key identifier, the public value (the DER OCTET STRING
// of the little-endian compressed point, as Bouncy Castle puts it in the
// SubjectPublicKeyInfo), its key hash (GOST 34.311-95 with the DKE No.1
// S-box, Bouncy Castle's GOST3411Digest) and the private scalar,
// little-endian of the order length, as the device imports it.
//
//   javac -cp /usr/share/java/bcprov.jar -d /tmp GenDstuCertVectors.java
//   java -cp /usr/share/java/bcprov.jar:/tmp GenDstuCertVectors >> cert_vectors.inc
import java.math.BigInteger;
import java.security.SecureRandom;
import java.util.Date;

import org.bouncycastle.asn1.ASN1EncodableVector;
import org.bouncycastle.asn1.ASN1Integer;
import org.bouncycastle.asn1.ASN1ObjectIdentifier;
import org.bouncycastle.asn1.DERBitString;
import org.bouncycastle.asn1.DEROctetString;
import org.bouncycastle.asn1.DERSequence;
import org.bouncycastle.asn1.ua.DSTU4145NamedCurves;
import org.bouncycastle.asn1.ua.DSTU4145Params;
import org.bouncycastle.asn1.ua.DSTU4145PointEncoder;
import org.bouncycastle.asn1.ua.UAObjectIdentifiers;
import org.bouncycastle.asn1.x500.X500Name;
import org.bouncycastle.asn1.x509.AlgorithmIdentifier;
import org.bouncycastle.asn1.x509.Extension;
import org.bouncycastle.asn1.x509.ExtensionsGenerator;
import org.bouncycastle.asn1.x509.SubjectKeyIdentifier;
import org.bouncycastle.asn1.x509.SubjectPublicKeyInfo;
import org.bouncycastle.asn1.x509.TBSCertificate;
import org.bouncycastle.asn1.x509.Time;
import org.bouncycastle.asn1.x509.V3TBSCertificateGenerator;
import org.bouncycastle.crypto.digests.GOST3411Digest;
import org.bouncycastle.crypto.params.ECDomainParameters;
import org.bouncycastle.crypto.params.ECPrivateKeyParameters;
import org.bouncycastle.crypto.params.ParametersWithRandom;
import org.bouncycastle.crypto.signers.DSTU4145Signer;
import org.bouncycastle.math.ec.ECPoint;
import org.bouncycastle.util.encoders.Hex;

public class GenDstuCertVectors {
  static byte[] reversed(byte[] b) {
    byte[] r = new byte[b.length];
    for (int i = 0; i < b.length; i++) r[i] = b[b.length - 1 - i];
    return r;
  }

  static byte[] fixedLength(BigInteger v, int n) {
    byte[] be = v.toByteArray();
    byte[] out = new byte[n];
    int k = Math.min(be.length, n);
    System.arraycopy(be, be.length - k, out, n - k, k);
    return out;
  }

  // The DKE in its packed DSTU form (row k = box k+1, S(2i) the high nibble
  // of byte i) to Bouncy Castle's 128-entry form.
  static byte[] bcFromDke(byte[] dke) {
    byte[] s = new byte[128];
    for (int k = 0; k < 8; k++)
      for (int i = 0; i < 8; i++) {
        s[16 * k + 2 * i] = (byte) ((dke[8 * k + i] >> 4) & 15);
        s[16 * k + 2 * i + 1] = (byte) (dke[8 * k + i] & 15);
      }
    return s;
  }

  static void row(String name, byte[] data) {
    System.out.println("{\"" + name + "\", \"" + Hex.toHexString(data) + "\"},");
  }

  public static void main(String[] args) throws Exception {
    SecureRandom rnd = new SecureRandom();
    ASN1ObjectIdentifier curveOid = new ASN1ObjectIdentifier("1.2.804.2.1.1.1.1.3.1.1.2.6");
    ECDomainParameters dom = DSTU4145NamedCurves.getByOID(curveOid);
    int orderLen = (dom.getN().bitLength() + 7) / 8;
    BigInteger d;
    do {
      d = new BigInteger(dom.getN().bitLength(), rnd);
    } while (d.signum() == 0 || d.compareTo(dom.getN()) >= 0);
    // The public key of DSTU 4145 is -d G (as DSTU4145KeyPairGenerator makes it).
    ECPoint q = dom.getG().multiply(d).negate().normalize();
    byte[] point = reversed(DSTU4145PointEncoder.encodePoint(q));
    byte[] value = new DEROctetString(point).getEncoded();

    AlgorithmIdentifier keyAlg =
        new AlgorithmIdentifier(UAObjectIdentifiers.dstu4145le, new DSTU4145Params(curveOid));
    SubjectPublicKeyInfo spki = new SubjectPublicKeyInfo(keyAlg, value);

    byte[] ski = new byte[32];
    for (int i = 0; i < 32; i++) ski[i] = (byte) (0x40 + i);
    ExtensionsGenerator ext = new ExtensionsGenerator();
    ext.addExtension(Extension.subjectKeyIdentifier, false, new SubjectKeyIdentifier(ski));

    AlgorithmIdentifier sigAlg = new AlgorithmIdentifier(UAObjectIdentifiers.dstu4145le);
    X500Name name = new X500Name("CN=tolvex dstu store test");
    V3TBSCertificateGenerator tbsGen = new V3TBSCertificateGenerator();
    tbsGen.setSerialNumber(new ASN1Integer(0x7654321));
    tbsGen.setIssuer(name);
    tbsGen.setSubject(name);
    tbsGen.setStartDate(new Time(new Date(1767225600000L)));
    tbsGen.setEndDate(new Time(new Date(1767225600000L + 3650L * 86400000L)));
    tbsGen.setSubjectPublicKeyInfo(spki);
    tbsGen.setSignature(sigAlg);
    tbsGen.setExtensions(ext.generate());
    TBSCertificate tbs = tbsGen.generateTBSCertificate();

    GOST3411Digest dig = new GOST3411Digest(bcFromDke(DSTU4145Params.getDefaultDKE()));
    byte[] tbsDer = tbs.getEncoded();
    byte[] h = new byte[32];
    dig.update(tbsDer, 0, tbsDer.length);
    dig.doFinal(h, 0);
    DSTU4145Signer signer = new DSTU4145Signer();
    signer.init(true, new ParametersWithRandom(new ECPrivateKeyParameters(d, dom), rnd));
    BigInteger[] rs = signer.generateSignature(h);
    byte[] sig = new DEROctetString(new DERSequence(new ASN1EncodableVector() {
      { add(new ASN1Integer(rs[0])); add(new ASN1Integer(rs[1])); }
    }).getEncoded()).getEncoded();

    ASN1EncodableVector cert = new ASN1EncodableVector();
    cert.add(tbs);
    cert.add(sigAlg);
    cert.add(new DERBitString(sig));
    byte[] der = new DERSequence(cert).getEncoded();

    byte[] keyHash = new byte[32];
    GOST3411Digest kh = new GOST3411Digest(bcFromDke(DSTU4145Params.getDefaultDKE()));
    kh.update(value, 0, value.length);
    kh.doFinal(keyHash, 0);

    System.out.println("// Generated by GenDstuCertVectors.java (Bouncy Castle). Do not edit.");
    row("dstu257", der);
    row("dstu257_value", value);
    row("dstu257_hash", keyHash);
    row("dstu257_scalar_le", reversed(fixedLength(d, orderLen)));
  }
}
