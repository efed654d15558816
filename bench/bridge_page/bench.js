// The phases of the bridge benchmark, the same in the shell's page and the bare page; each defines
// call(cmd, args) (a promise of the parsed answer) and mark(name, detail) before this script. The native
// side runs one phase at a time, on one side and then at once on the other, so both meet the machine in
// the same state (an in-flight phase is one slice of several, the sides taking turns). The benchmark
// times the calls where they arrive on the native side: one sequential call's round trip is the time
// from its arrival to the next one's.
const kWarmUp = 300;
const kSequential = 5000;
const kInFlightTotal = 12000;
const kInFlight = 64;
const kCases = { app_info: {}, log_read: { limit: 3 } };

async function sequential(cmd, args, count) {
  for (let i = 0; i < count; ++i) await call(cmd, args);
}

// Keeps `width` calls in flight until `total` have been made.
async function inFlight(cmd, args, total, width) {
  let started = 0;
  async function lane() {
    while (started < total) {
      ++started;
      await call(cmd, args);
    }
  }
  await Promise.all(Array.from({ length: width }, lane));
}

// "warm-up", or "sequential CMD" / "in-flight CMD": marked with its name, then "end".
window.runPhase = async (name) => {
  if (name === 'warm-up') {
    for (const cmd of Object.keys(kCases)) await sequential(cmd, kCases[cmd], kWarmUp);
  } else {
    const [kind, cmd] = name.split(' ');
    await mark(name);
    if (kind === 'sequential') await sequential(cmd, kCases[cmd], kSequential);
    else await inFlight(cmd, kCases[cmd], kInFlightTotal, kInFlight);
  }
  await mark('end');
};

// The shell's page gives the bare page its answers: the same texts, so both sides parse the same bytes.
window.prepare = async () => {
  if (window.__TAMRIK__) {
    for (let i = 0; i < 3; ++i) await call('log_write', { level: 'info', message: 'bench entry ' + i });
    for (const cmd of Object.keys(kCases))
      await mark('answer', { cmd, text: JSON.stringify(await call(cmd, kCases[cmd])) });
  }
  await mark('ready');
};
window.addEventListener('load', () => window.prepare());
