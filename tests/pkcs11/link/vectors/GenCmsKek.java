// Bouncy Castle side of gen_key_vectors.py: the CMS key-encryption keys for
// a shared secret Z and user keying material,
// KEK = H(Z || 00 00 00 01 || ECC-CMS-SharedInfo), SharedInfo = { keyInfo =
// the key wrap's OID with a NULL parameter, [0] ukm when there is one, [2]
// the KEK's bit length }:
// - kupyna: H = Kupyna-256 (BC's DSTU7564Digest), Kalyna key wrap
//   1.2.804.2.1.1.1.1.1.3.11;
// - gost: H = GOST 34.311-95 (BC's GOST3411Digest) under the DSTU 4145
//   default S-box (as GenGostVectors.java converts it), GOST 28147 key wrap
//   1.2.804.2.1.1.1.1.1.1.5, Z without its leading zero bytes.
//   java GenCmsKek kupyna|gost Z_HEX UKM_HEX...   (a KEK per UKM; "-" = none)
import java.io.ByteArrayOutputStream;
import java.util.Arrays;

import org.bouncycastle.crypto.digests.DSTU7564Digest;
import org.bouncycastle.crypto.digests.GOST3411Digest;
import org.bouncycastle.crypto.Digest;
import org.bouncycastle.asn1.ua.DSTU4145Params;
import org.bouncycastle.util.encoders.Hex;

public class GenCmsKek {
  static void der(ByteArrayOutputStream o, int tag, byte[] body) {
    o.write(tag);
    if (body.length < 128) {
      o.write(body.length);
    } else if (body.length < 256) {
      o.write(0x81);
      o.write(body.length);
    } else {
      o.write(0x82);
      o.write(body.length >> 8);
      o.write(body.length & 0xFF);
    }
    o.write(body, 0, body.length);
  }

  public static void main(String[] args) {
    final boolean gost = args[0].equals("gost");
    byte[] z = Hex.decode(args[1]);
    if (gost) {
      int lead = 0;
      while (lead < z.length && z[lead] == 0) lead++;
      z = Arrays.copyOfRange(z, lead, z.length);
    }
    for (int i = 2; i < args.length; i++) {
      byte[] ukm = args[i].equals("-") ? new byte[0] : Hex.decode(args[i]);
      ByteArrayOutputStream alg = new ByteArrayOutputStream();
      der(alg, 0x06, Hex.decode(gost ? "2a86240201010101010105" : "2a8624020101010101030b"));
      der(alg, 0x05, new byte[0]);
      ByteArrayOutputStream si = new ByteArrayOutputStream();
      der(si, 0x30, alg.toByteArray());
      if (ukm.length > 0) {
        ByteArrayOutputStream os = new ByteArrayOutputStream();
        der(os, 0x04, ukm);
        der(si, 0xA0, os.toByteArray());
      }
      ByteArrayOutputStream bits = new ByteArrayOutputStream();
      der(bits, 0x04, new byte[] {0, 0, 1, 0});
      der(si, 0xA2, bits.toByteArray());
      ByteArrayOutputStream seq = new ByteArrayOutputStream();
      der(seq, 0x30, si.toByteArray());
      Digest d = gost ? new GOST3411Digest(GenGostVectors.bcFromDke(DSTU4145Params.getDefaultDKE()))
                      : new DSTU7564Digest(256);
      d.update(z, 0, z.length);
      d.update(new byte[] {0, 0, 0, 1}, 0, 4);
      byte[] s = seq.toByteArray();
      d.update(s, 0, s.length);
      byte[] out = new byte[32];
      d.doFinal(out, 0);
      System.out.println(Hex.toHexString(out));
    }
  }
}
