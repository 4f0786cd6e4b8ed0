// SYSINFO.CHIP_ID with the revision of the chip on the board. rp2040js
// answers 0x10002927, revision 1 (B0/B1); boards sold today carry B2
// (revision 2), where the USB controller's EP_ABORT works (erratum RP2040-E2
// is fixed). Fields: REVISION 31:28, PART 27:12 (0x0002), MANUFACTURER 11:0
// (0x927).
const CHIP_ID = 0x00;

export const chipIdOf = (revision) => (((revision & 0xf) << 28) | (0x0002 << 12) | 0x927) >>> 0;

/** Makes CHIP_ID report `revision` (1: B0/B1, 2: B2). */
export function installChipRevision(rp, revision = 2) {
  const sysinfo = rp.findPeripheral(0x40000000);
  const read = sysinfo.readUint32.bind(sysinfo);
  sysinfo.readUint32 = (offset) => (offset === CHIP_ID ? chipIdOf(revision) : read(offset));
  return revision;
}
