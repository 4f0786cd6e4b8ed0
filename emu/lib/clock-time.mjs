// The times the clock chip can be set to: the DS3231 keeps a two-digit year
// with a century bit, and the firmware reads it as 1900 to 2099.

const daysIn = (year, month) =>
  month === 2 ? (year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28)
    : [4, 6, 9, 11].includes(month) ? 30 : 31;

/** What is wrong with a {year, month, day, hour, minute, second}, or null. */
export function clockTimeProblem({ year, month, day, hour, minute, second }) {
  const whole = (v) => Number.isInteger(v);
  if (![year, month, day, hour, minute, second].every(whole)) return 'every field must be a whole number';
  if (year < 1900 || year > 2099) return `the clock chip keeps the years 1900 to 2099, not ${year}`;
  if (month < 1 || month > 12) return `there is no month ${month}`;
  if (day < 1 || day > daysIn(year, month)) return `${year}-${String(month).padStart(2, '0')} has no day ${day}`;
  if (hour > 23 || hour < 0) return `there is no hour ${hour} (00 to 23)`;
  if (minute > 59 || minute < 0) return `there is no minute ${minute} (00 to 59)`;
  if (second > 59 || second < 0) return `there is no second ${second} (00 to 59)`;
  return null;
}

/** 'YYYY-MM-DDTHH:MM[:SS]' -> {time} or {problem}. */
export function parseClockTime(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d))?$/.exec(text);
  if (!m) return { problem: `takes YYYY-MM-DDTHH:MM:SS, e.g. 2024-02-28T23:59:50, not '${text}'` };
  const [year, month, day, hour, minute, second = 0] = m.slice(1).map((v) => Number(v ?? 0));
  const time = { year, month, day, hour, minute, second };
  const problem = clockTimeProblem(time);
  return problem ? { problem } : { time };
}
