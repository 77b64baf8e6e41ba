// Regenerates gost_vectors.h: GOST 28147-89 (cipher and MAC), GOST
// 34.311-95, HMAC and the CMS KDF over it, and the DSTU 7624 forms of CMAC,
// CCM, GCM and GMAC, from Bouncy Castle (Debian libbcprov-java) and, for
// GOST 34.311 under the test S-box, nettle-hash -a gosthash94.
//
// The DSTU modes need Kalyna, which this project does not hold here: Bouncy
// Castle's modes run over a logging wrapper of its DSTU7624Engine, and the
// table of every block the engine was asked for becomes the test's
// lookup-table block function. Only whole blocks of AAD and data are
// generated: there Bouncy Castle and DSTU 7624:2014 as this module reads it
// agree.
//
// The GOST MAC of 1 to 8 bytes is one step over the zero-padded block (no
// second block); the small MAC model below, written from that rule, must
// agree with Bouncy Castle on every length, the short ones included.
//
//   javac -cp /usr/share/java/bcprov.jar -d /tmp GenGostVectors.java
//   java -cp /usr/share/java/bcprov.jar:/tmp GenGostVectors > gost_vectors.h
import java.io.ByteArrayOutputStream;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.bouncycastle.asn1.ua.DSTU4145Params;
import org.bouncycastle.crypto.BlockCipher;
import org.bouncycastle.crypto.CipherParameters;
import org.bouncycastle.crypto.digests.GOST3411Digest;
import org.bouncycastle.crypto.engines.DSTU7624Engine;
import org.bouncycastle.crypto.engines.GOST28147Engine;
import org.bouncycastle.crypto.macs.DSTU7624Mac;
import org.bouncycastle.crypto.macs.GOST28147Mac;
import org.bouncycastle.crypto.macs.HMac;
import org.bouncycastle.crypto.macs.KGMac;
import org.bouncycastle.crypto.modes.KCCMBlockCipher;
import org.bouncycastle.crypto.modes.KGCMBlockCipher;
import org.bouncycastle.crypto.params.AEADParameters;
import org.bouncycastle.crypto.params.KeyParameter;
import org.bouncycastle.crypto.params.ParametersWithIV;
import org.bouncycastle.crypto.params.ParametersWithSBox;

public class GenGostVectors {
  static byte[] fixed(String tag, int n) throws Exception {
    byte[] out = new byte[n];
    int off = 0;
    for (int i = 0; off < n; i++) {
      byte[] d = MessageDigest.getInstance("SHA-256").digest((tag + "/" + i).getBytes("UTF-8"));
      int k = Math.min(d.length, n - off);
      System.arraycopy(d, 0, out, off, k);
      off += k;
    }
    return out;
  }

  static String hex(byte[] b) {
    StringBuilder sb = new StringBuilder();
    for (byte x : b) sb.append(String.format("%02x", x & 0xff));
    return sb.toString();
  }

  static String q(byte[] b) { return "\"" + hex(b) + "\""; }

  // DSTU 4145 encoding (row k = box k+1, S(2i) high nibble of byte i) to
  // Bouncy Castle's 128-entry form (row k = box k+1, 16 entries).
  static byte[] bcFromDke(byte[] dke) {
    byte[] s = new byte[128];
    for (int k = 0; k < 8; k++)
      for (int i = 0; i < 8; i++) {
        s[16 * k + 2 * i] = (byte) ((dke[8 * k + i] >> 4) & 15);
        s[16 * k + 2 * i + 1] = (byte) (dke[8 * k + i] & 15);
      }
    return s;
  }

  // ---- GOST MAC model, from GOST 28147-89: 16 rounds K0..K7 twice ----
  static int f(int x, byte[] s) {
    int y = 0;
    for (int j = 0; j < 8; j++) y |= s[16 * j + ((x >>> (4 * j)) & 15)] << (4 * j);
    return (y << 11) | (y >>> 21);
  }

  static int le32(byte[] b, int o) {
    return (b[o] & 255) | (b[o + 1] & 255) << 8 | (b[o + 2] & 255) << 16 | (b[o + 3] & 255) << 24;
  }

  static byte[] modelMac(byte[] key, byte[] sbox, byte[] msg) {
    int[] k = new int[8];
    for (int i = 0; i < 8; i++) k[i] = le32(key, 4 * i);
    int n1 = 0, n2 = 0;
    for (int off = 0; off < msg.length; off += 8) {
      byte[] blk = new byte[8];
      System.arraycopy(msg, off, blk, 0, Math.min(8, msg.length - off));
      n1 ^= le32(blk, 0);
      n2 ^= le32(blk, 4);
      for (int r = 0; r < 16; r++) {
        int t = n1;
        n1 = n2 ^ f(n1 + k[r % 8], sbox);
        n2 = t;
      }
    }
    return new byte[] {(byte) n1, (byte) (n1 >>> 8), (byte) (n1 >>> 16), (byte) (n1 >>> 24)};
  }

  static byte[] bcMac(byte[] key, byte[] sbox, byte[] msg) {
    GOST28147Mac m = new GOST28147Mac();
    m.init(new ParametersWithSBox(new KeyParameter(key), sbox));
    m.update(msg, 0, msg.length);
    byte[] out = new byte[4];
    m.doFinal(out, 0);
    return out;
  }

  static byte[] gost3411(byte[] sbox, byte[] msg) {
    GOST3411Digest d = new GOST3411Digest(sbox);
    d.update(msg, 0, msg.length);
    byte[] out = new byte[32];
    d.doFinal(out, 0);
    return out;
  }

  static String nettle(byte[] msg) throws Exception {
    Process p = new ProcessBuilder("nettle-hash", "-a", "gosthash94", "--raw").start();
    p.getOutputStream().write(msg);
    p.getOutputStream().close();
    byte[] out = p.getInputStream().readAllBytes();
    p.waitFor();
    return hex(out);
  }

  // ---- the logging Kalyna ----
  static class Logged implements BlockCipher {
    final DSTU7624Engine e;
    final Map<String, String> log;
    Logged(int bits, Map<String, String> log) { e = new DSTU7624Engine(bits); this.log = log; }
    public void init(boolean enc, CipherParameters p) { e.init(enc, p); }
    public String getAlgorithmName() { return e.getAlgorithmName(); }
    public int getBlockSize() { return e.getBlockSize(); }
    public int processBlock(byte[] in, int io, byte[] out, int oo) {
      int b = e.getBlockSize();
      byte[] x = new byte[b];
      System.arraycopy(in, io, x, 0, b);
      int r = e.processBlock(in, io, out, oo);
      byte[] y = new byte[b];
      System.arraycopy(out, oo, y, 0, b);
      log.put(hex(x), hex(y));
      return r;
    }
    public void reset() { e.reset(); }
  }

  static StringBuilder tables = new StringBuilder();
  static int tableNo = 0;

  static String table(Map<String, String> log) {
    String name = "kDstuBlocks" + tableNo++;
    tables.append("static const table_pair ").append(name).append("[] = {\n");
    for (Map.Entry<String, String> e : log.entrySet())
      tables.append("  {\"").append(e.getKey()).append("\", \"").append(e.getValue()).append("\"},\n");
    tables.append("};\n");
    return name + ", " + log.size();
  }

  public static void main(String[] args) throws Exception {
    StringBuilder o = new StringBuilder();
    byte[] dke = DSTU4145Params.getDefaultDKE();
    byte[] sDke = bcFromDke(dke);
    byte[] sTest = GOST28147Engine.getSBox("D-TEST");
    String[] sboxNames = {"dke", "test"};
    byte[][] sboxes = {sDke, sTest};

    o.append("static const char *const kDkeDefault = ").append(q(dke)).append(";\n");
    o.append("static const char *const kTestSboxBoxes = \"");
    for (byte b : sTest) o.append(String.format("%x", b));
    o.append("\";\n\n");

    // GOST 28147-89 ECB.
    o.append("static const gost_ecb_vector kGostEcb[] = {\n");
    for (int s = 0; s < 2; s++)
      for (int i = 0; i < 4; i++) {
        byte[] key = fixed("gost-ecb-key-" + s + "-" + i, 32);
        byte[] pt = fixed("gost-ecb-pt-" + s + "-" + i, 8 * (1 + 3 * i));
        byte[] ct = new byte[pt.length];
        GOST28147Engine e = new GOST28147Engine();
        e.init(true, new ParametersWithSBox(new KeyParameter(key), sboxes[s]));
        for (int off = 0; off < pt.length; off += 8) e.processBlock(pt, off, ct, off);
        o.append("  {").append(s).append(", ").append(q(key)).append(", ").append(q(pt))
            .append(", ").append(q(ct)).append("},\n");
      }
    o.append("};\n\n");

    // GOST MAC: Bouncy Castle, with the GOST 28147-89 model above agreeing.
    o.append("static const gost_mac_vector kGostMac[] = {\n");
    int[] lens = {1, 2, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 40, 100, 1000};
    for (int s = 0; s < 2; s++)
      for (int len : lens) {
        byte[] key = fixed("gost-mac-key-" + s, 32);
        byte[] msg = fixed("gost-mac-msg-" + s + "-" + len, len);
        byte[] bc = bcMac(key, sboxes[s], msg);
        if (!hex(bc).equals(hex(modelMac(key, sboxes[s], msg))))
          throw new RuntimeException("MAC model disagrees at " + len);
        o.append("  {").append(s).append(", ").append(q(key)).append(", ").append(q(msg))
            .append(", ").append(q(bc)).append("},\n");
      }
    o.append("};\n\n");

    // GOST 34.311-95.
    o.append("static const gost_hash_vector kGostHash[] = {\n");
    List<byte[]> msgs = new ArrayList<>();
    msgs.add("This is message, length=32 bytes".getBytes("US-ASCII"));
    msgs.add("Suppose the original message has length = 50 bytes".getBytes("US-ASCII"));
    for (int len : new int[] {0, 1, 31, 32, 33, 63, 64, 65, 100, 1000})
      msgs.add(fixed("gost-hash-" + len, len));
    for (int s = 0; s < 2; s++)
      for (byte[] m : msgs) {
        byte[] d = gost3411(sboxes[s], m);
        if (s == 1 && !nettle(m).equals(hex(d))) throw new RuntimeException("nettle disagrees");
        o.append("  {").append(s).append(", ").append(q(m)).append(", ").append(q(d)).append("},\n");
      }
    o.append("};\n\n");

    // HMAC over GOST 34.311 (default S-box).
    o.append("static const gost_hmac_vector kGostHmac[] = {\n");
    for (int[] kl : new int[][] {{32, 32}, {0, 5}, {33, 70}, {100, 1}}) {
      byte[] key = fixed("gost-hmac-key-" + kl[0], kl[0]);
      byte[] msg = fixed("gost-hmac-msg-" + kl[1], kl[1]);
      HMac h = new HMac(new GOST3411Digest(sDke));
      h.init(new KeyParameter(key));
      h.update(msg, 0, msg.length);
      byte[] out = new byte[32];
      h.doFinal(out, 0);
      o.append("  {").append(q(key)).append(", ").append(q(msg)).append(", ").append(q(out)).append("},\n");
    }
    o.append("};\n\n");

    // CMS SharedInfo KDF over GOST 34.311: Z with two leading zero bytes,
    // GOST 28147 wrap selector, 64-byte ukm, 32-byte KEK. The DER is the
    // structure's own bytes; the leading zeros are dropped before hashing.
    {
      byte[] z = fixed("gost-kdf-z", 32);
      z[0] = 0x12;
      byte[] ukm = fixed("gost-kdf-ukm", 64);
      ByteArrayOutputStream si = new ByteArrayOutputStream();
      si.write(new byte[] {0x30, 0x5D, 0x30, 0x0F, 0x06, 0x0B, 0x2A, (byte) 0x86, 0x24, 0x02, 0x01,
                           0x01, 0x01, 0x01, 0x01, 0x01, 0x05, 0x05, 0x00, (byte) 0xA0, 0x42, 0x04, 0x40});
      si.write(ukm);
      si.write(new byte[] {(byte) 0xA2, 0x06, 0x04, 0x04, 0x00, 0x00, 0x01, 0x00});
      ByteArrayOutputStream in = new ByteArrayOutputStream();
      in.write(z);
      in.write(new byte[] {0, 0, 0, 1});
      in.write(si.toByteArray());
      o.append("static const char *const kGostKdfZ = ").append(q(z)).append(";\n");
      o.append("static const char *const kGostKdfUkm = ").append(q(ukm)).append(";\n");
      o.append("static const char *const kGostKdfKek = ").append(q(gost3411(sDke, in.toByteArray()))).append(";\n\n");
    }

    // DSTU 7624 GCM, GMAC, CCM and MAC over logged Kalyna.
    StringBuilder g = new StringBuilder("static const dstu_aead_case kDstuGcm[] = {\n");
    StringBuilder gm = new StringBuilder("static const dstu_aead_case kDstuGmac[] = {\n");
    StringBuilder cc = new StringBuilder("static const dstu_aead_case kDstuCcm[] = {\n");
    StringBuilder mc = new StringBuilder("static const dstu_aead_case kDstuCmac[] = {\n");
    int[][] shapes = {{128, 128}, {128, 256}, {256, 256}, {256, 512}, {512, 512}};
    for (int[] sh : shapes) {
      int bs = sh[0] / 8;
      byte[] key = fixed("dstu-key-" + sh[0] + "-" + sh[1], sh[1] / 8);
      for (int[] ad : new int[][] {{1, 1}, {0, 2}, {2, 0}, {1, 3}}) {
        String tag = sh[0] + "-" + sh[1] + "-" + ad[0] + "-" + ad[1];
        byte[] iv = fixed("dstu-iv-" + tag, bs);
        byte[] aad = fixed("dstu-aad-" + tag, ad[0] * bs);
        byte[] pt = fixed("dstu-pt-" + tag, ad[1] * bs);
        for (int tl : new int[] {bs, 8}) {
          if (tl == 8 && ad[0] != 1) continue;
          Map<String, String> log = new LinkedHashMap<>();
          KGCMBlockCipher c = new KGCMBlockCipher(new Logged(sh[0], log));
          c.init(true, new AEADParameters(new KeyParameter(key), tl * 8, iv, aad));
          byte[] out = new byte[c.getOutputSize(pt.length)];
          int n = c.processBytes(pt, 0, pt.length, out, 0);
          c.doFinal(out, n);
          if (aad.length + pt.length == 0) continue;
          g.append("  {").append(bs).append(", ").append(tl).append(", 0, ").append(q(iv)).append(", ")
              .append(q(aad)).append(", ").append(q(pt)).append(", ").append(q(out)).append(", ")
              .append(table(log)).append("},\n");
        }
        if (ad[1] != 0 && ad[0] != 0) {
          // CCM with the payload as given and the length-field sizes 4 and 8.
          // Not without AAD: Bouncy Castle then leaves B0 out of the MAC
          // altogether, where our rule puts the first payload block onto
          // B0; that case is worked from DSTU 7624:2014 instead.
          for (int nb : new int[] {4, 8}) {
            Map<String, String> log = new LinkedHashMap<>();
            KCCMBlockCipher c = new KCCMBlockCipher(new Logged(sh[0], log), nb);
            int tl = bs;
            c.init(true, new AEADParameters(new KeyParameter(key), tl * 8, iv, aad));
            byte[] out = new byte[c.getOutputSize(pt.length)];
            int n = c.processBytes(pt, 0, pt.length, out, 0);
            c.doFinal(out, n);
            cc.append("  {").append(bs).append(", ").append(tl).append(", ").append(nb).append(", ")
                .append(q(iv)).append(", ").append(q(aad)).append(", ").append(q(pt)).append(", ")
                .append(q(out)).append(", ").append(table(log)).append("},\n");
          }
        }
      }
      for (int blocks : new int[] {1, 2, 3}) {
        byte[] iv = fixed("dstu-gmac-iv-" + sh[0] + "-" + sh[1], bs);
        byte[] msg = fixed("dstu-gmac-msg-" + sh[0] + "-" + blocks, blocks * bs);
        Map<String, String> log = new LinkedHashMap<>();
        KGMac m = new KGMac(new KGCMBlockCipher(new Logged(sh[0], log)), bs * 8);
        m.init(new ParametersWithIV(new KeyParameter(key), iv));
        m.update(msg, 0, msg.length);
        byte[] out = new byte[bs];
        m.doFinal(out, 0);
        gm.append("  {").append(bs).append(", ").append(bs).append(", 0, ").append(q(iv)).append(", ")
            .append(q(msg)).append(", \"\", ").append(q(out)).append(", ").append(table(log)).append("},\n");

        // The DSTU MAC: the chain of blocks it visits, computed here over the
        // logged engine, must end in Bouncy Castle's own MAC.
        DSTU7624Mac bm = new DSTU7624Mac(sh[0], sh[0]);
        bm.init(new KeyParameter(key));
        bm.update(msg, 0, msg.length);
        byte[] want = new byte[bs];
        bm.doFinal(want, 0);
        Map<String, String> log2 = new LinkedHashMap<>();
        Logged e = new Logged(sh[0], log2);
        e.init(true, new KeyParameter(key));
        byte[] ez = new byte[bs];
        e.processBlock(new byte[bs], 0, ez, 0);
        byte[] st = new byte[bs];
        for (int b = 0; b < blocks; b++) {
          for (int i = 0; i < bs; i++) st[i] ^= msg[b * bs + i];
          if (b == blocks - 1)
            for (int i = 0; i < bs; i++) st[i] ^= ez[i];
          e.processBlock(st, 0, st, 0);
        }
        if (!hex(st).equals(hex(want))) throw new RuntimeException("DSTU MAC chain disagrees");
        mc.append("  {").append(bs).append(", ").append(bs).append(", 0, \"\", ").append(q(msg))
            .append(", \"\", ").append(q(want)).append(", ").append(table(log2)).append("},\n");
      }
    }
    g.append("};\n");
    gm.append("};\n");
    cc.append("};\n");
    mc.append("};\n");

    System.out.println("/* Generated by GenGostVectors.java in this folder; do not edit.");
    System.out.println(" * Sources: Bouncy Castle (Debian libbcprov-java) GOST28147Engine,");
    System.out.println(" * GOST28147Mac, GOST3411Digest, HMac, DSTU4145Params default DKE, and");
    System.out.println(" * KGCMBlockCipher, KGMac, KCCMBlockCipher, DSTU7624Mac over a logging");
    System.out.println(" * DSTU7624Engine; nettle-hash -a gosthash94 for GOST 34.311 under the test");
    System.out.println(" * S-box. */");
    System.out.println("#ifndef TOLVEX_TESTS_GOST_VECTORS_H\n#define TOLVEX_TESTS_GOST_VECTORS_H\n");
    System.out.println("struct gost_ecb_vector { int sbox; const char *key, *pt, *ct; };");
    System.out.println("struct gost_mac_vector { int sbox; const char *key, *msg, *mac; };");
    System.out.println("struct gost_hash_vector { int sbox; const char *msg, *digest; };");
    System.out.println("struct gost_hmac_vector { const char *key, *msg, *mac; };");
    System.out.println("#ifndef TOLVEX_TESTS_TABLE_PAIR\n#define TOLVEX_TESTS_TABLE_PAIR");
    System.out.println("struct table_pair { const char *in, *out; };\n#endif");
    System.out.println("struct dstu_aead_case { unsigned block, tag_len, q; const char *iv, *aad, *pt, *out;");
    System.out.println("                        const table_pair *blocks; unsigned count; };\n");
    System.out.print(o);
    System.out.print(tables);
    System.out.println();
    System.out.print(g);
    System.out.print(gm);
    System.out.print(cc);
    System.out.print(mc);
    System.out.println("\n#endif");
  }
}
