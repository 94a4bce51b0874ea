// Runs saves one at a time, in the order they were asked for, so an earlier save answered late
// can never land after a later one. A save still waiting its turn is replaced by a newer
// request for the same file: only the latest text matters, and its callers share the one
// request that carries it. A request for another file waits its turn instead, so that no
// file loses its save to another's.
// Returns submit(file, job), whose promise settles with the job that finally ran in its place.
export function createSaveQueue() {
  let tail = Promise.resolve();
  let waiting = null;
  return function submit(file, job) {
    if (waiting && waiting.file === file) {
      waiting.job = job;
      return waiting.done;
    }
    const entry = { file, job };
    waiting = entry;
    entry.done = tail.then(() => {
      if (waiting === entry) waiting = null;
      return entry.job();
    });
    tail = entry.done.catch(() => {});
    return entry.done;
  };
}
