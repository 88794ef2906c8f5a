// The telemetry page: pages through the local log, filters it, exports a page as CSV, deletes single
// records and clears the log.
import { useEffect, useMemo } from "react";
import { nativeBridge, systemClock, type Clock, type CommandBridge } from "../../surroundings/deps";
import type { TelemetryEvent } from "../../state/types";
import {
  modelDisplayName,
  pageCount,
  pageRange,
  shortSessionId,
  telemetryCsv,
  telemetryCsvFileName,
  TELEMETRY_PAGE_SIZE,
  withThousands,
} from "../../export/format";
import { formatDateTime } from "../../state/dates";
import { createTelemetryView, type TelemetryCategory, type TelemetryView } from "./telemetryView";
import { downloadText, type Download } from "./download";
import { useStoreState } from "../common/useStore";
import { ConfirmAction } from "../common/ConfirmAction";
import { thisDevice } from "../../state/platform";
import {
  ActivityIcon,
  ChevronLeftIcon,
  ChevronRightIcon,
  DownloadIcon,
  LockIcon,
  SpinnerIcon,
  TrashIcon,
} from "../common/icons";

export interface TelemetryPageProps {
  bridge?: CommandBridge;
  clock?: Pick<Clock, "now">;
  download?: Download;
}

const CATEGORIES: { key: TelemetryCategory; label: string }[] = [
  { key: "all", label: "ALL" },
  { key: "tokens", label: "TOKENS" },
  { key: "threats", label: "THREATS" },
  { key: "signatures", label: "SIGS" },
];

// Numbers sit right-aligned under right-aligned headers.
const COLUMNS: { name: string; align: string }[] = [
  { name: "Time", align: "text-left" },
  { name: "Session", align: "text-left" },
  { name: "Model", align: "text-left" },
  { name: "Event", align: "text-left" },
  { name: "Tokens", align: "text-right" },
  { name: "Cost USD", align: "text-right" },
  { name: "RFT", align: "text-center" },
  { name: "Mode", align: "text-left" },
  { name: "", align: "text-right" },
];

const THREAT_TYPES = ["injection_blocked", "port_blocked"];

function eventClass(eventType: string): string {
  if (THREAT_TYPES.includes(eventType)) return "font-bold text-rose-400";
  if (eventType === "agent_signature") return "text-sky-400";
  return "text-zinc-400";
}

function categoryClass(key: TelemetryCategory, selected: boolean): string {
  if (!selected) return "border-zinc-700 text-zinc-400 hover:text-zinc-200";
  return key === "threats" ? "border-rose-500 bg-rose-500 text-zinc-950" : "border-emerald-500 bg-emerald-500 text-zinc-950";
}

function SummaryCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded border border-zinc-800 bg-zinc-900/60 px-3 py-2">
      <div className="text-[10px] tracking-wider text-zinc-400">{label}</div>
      <div className="text-lg font-bold text-zinc-100" data-testid={`card-${label}`}>
        {value}
      </div>
    </div>
  );
}

function Row({ row, index, deleting, onDelete }: { row: TelemetryEvent; index: number; deleting: boolean; onDelete(): void }) {
  return (
    <tr className={index % 2 === 0 ? "bg-zinc-900/40" : "bg-zinc-950"}>
      <td className="px-2 py-1 text-zinc-400">{formatDateTime(row.created_at)}</td>
      <td className="px-2 py-1 text-zinc-400">…{shortSessionId(row.session_id)}</td>
      <td className="px-2 py-1 text-zinc-200">{modelDisplayName(row.model)}</td>
      <td className={`px-2 py-1 ${eventClass(row.event_type)}`}>{row.event_type}</td>
      <td className="px-2 py-1 text-right">{withThousands(row.tokens_consumed)}</td>
      <td className="px-2 py-1 text-right">${row.cost_usd.toFixed(8)}</td>
      <td className="px-2 py-1 text-center">{row.rft_level}</td>
      <td className={`px-2 py-1 ${row.wandb_mode === "LOCAL" ? "text-emerald-400" : "text-cyan-400"}`}>{row.wandb_mode}</td>
      <td className="px-2 py-1 text-right">
        <button
          type="button"
          title="Delete row"
          aria-label="Delete row"
          disabled={deleting}
          onClick={onDelete}
          className="text-zinc-400 hover:text-rose-400 disabled:opacity-50"
        >
          {deleting ? <SpinnerIcon /> : <TrashIcon />}
        </button>
      </td>
    </tr>
  );
}

function TableBody({ view }: { view: TelemetryView }) {
  const state = useStoreState(view.store);
  const colSpan = 9;
  if (state.loading) {
    return (
      <tr>
        <td colSpan={colSpan} className="py-8 text-center text-zinc-400">
          <span className="inline-flex items-center gap-2">
            <SpinnerIcon /> Loading…
          </span>
        </td>
      </tr>
    );
  }
  if (state.error) {
    return (
      <tr>
        <td colSpan={colSpan} className="py-8 text-center text-rose-400">
          {state.error}
        </td>
      </tr>
    );
  }
  if (state.rows.length === 0) {
    return (
      <tr>
        <td colSpan={colSpan} className="py-8 text-center text-zinc-400">
          <div>No telemetry records yet.</div>
          <div className="text-[11px] text-zinc-400">Set W&amp;B mode to LOC or LIVE on the dashboard to start logging.</div>
        </td>
      </tr>
    );
  }
  return (
    <>
      {state.rows.map((row, index) => (
        <Row
          key={`${row.id}-${index}`}
          row={row}
          index={index}
          deleting={state.deletingId === row.id}
          onDelete={() => void view.deleteRow(row.id)}
        />
      ))}
    </>
  );
}

export function TelemetryPage({ bridge = nativeBridge, clock = systemClock, download = downloadText }: TelemetryPageProps) {
  const view = useMemo(() => createTelemetryView(bridge), [bridge]);
  useEffect(() => {
    view.open();
    return () => view.close();
  }, [view]);
  const state = useStoreState(view.store);
  const pages = pageCount(state.total);
  const pageTokens = state.rows.reduce((sum, row) => sum + row.tokens_consumed, 0);
  const pageCost = state.rows.reduce((sum, row) => sum + row.cost_usd, 0);
  const lastPage = (state.page + 1) * TELEMETRY_PAGE_SIZE >= state.total;

  function exportCsv(): void {
    download(telemetryCsvFileName(clock.now()), telemetryCsv(state.rows), "text/csv");
  }

  return (
    <section className="flex flex-col gap-3 p-4 text-xs" aria-label="Telemetry Log">
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h2 className="flex items-center gap-2 text-sm font-bold text-zinc-100">
            <ActivityIcon className="h-4 w-4 text-emerald-400" /> Telemetry Log
          </h2>
          <p className="text-zinc-400">{withThousands(state.total)} records — live token &amp; cost trace per model</p>
          {state.filePath !== undefined && (
            <p className="mt-1 flex items-center gap-1 text-[11px] text-zinc-400">
              <LockIcon className="h-3 w-3" /> Stored only on {thisDevice()} —
              <span className="select-text font-mono text-zinc-400">{state.filePath}</span>
            </p>
          )}
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <div className="flex gap-1" role="group" aria-label="Category">
            {CATEGORIES.map(({ key, label }) => (
              <button
                key={key}
                type="button"
                aria-pressed={state.category === key}
                onClick={() => view.setCategory(key)}
                className={`rounded border px-2 py-1 font-bold ${categoryClass(key, state.category === key)}`}
              >
                {label}
              </button>
            ))}
          </div>
          <input
            type="text"
            value={state.filter}
            placeholder="Filter by model…"
            onChange={(event) => view.setFilter(event.target.value)}
            className="w-40 rounded border border-zinc-700 bg-zinc-900 px-2 py-1 text-zinc-200 placeholder:text-zinc-500"
          />
          <button
            type="button"
            disabled={state.rows.length === 0}
            onClick={exportCsv}
            className="flex items-center gap-1 rounded border border-zinc-700 px-2 py-1 text-zinc-300 disabled:opacity-40"
          >
            <DownloadIcon /> CSV
          </button>
          <ConfirmAction
            question={`Delete all ${withThousands(state.total)} records?`}
            disabled={state.total === 0}
            onConfirm={view.clearAll}
            className="flex items-center gap-1 rounded border border-rose-800 px-2 py-1 text-rose-400 disabled:opacity-40"
          >
            <TrashIcon /> CLEAR ALL
          </ConfirmAction>
        </div>
      </header>

      {state.actionError && (
        <p role="alert" className="rounded border border-rose-800 bg-rose-950/40 px-2 py-1 text-rose-300">
          {state.actionError}
        </p>
      )}

      <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
        <SummaryCard label="Total Records" value={withThousands(state.total)} />
        <SummaryCard label="Page Tokens" value={withThousands(pageTokens)} />
        <SummaryCard label="Page Cost" value={pageCost.toFixed(6)} />
        {state.category === "threats" ? (
          <SummaryCard label="Threats on Page" value={String(state.rows.length)} />
        ) : (
          <SummaryCard label="Page" value={`${state.page + 1} / ${pages}`} />
        )}
      </div>

      <div className="overflow-auto rounded border border-zinc-800">
        <table className="w-full border-collapse font-mono text-[11px]">
          <thead className="bg-zinc-900 text-left text-zinc-400">
            <tr>
              {COLUMNS.map(({ name, align }, index) => (
                <th key={index} scope="col" className={`px-2 py-1 font-normal ${align}`}>
                  {name || <span className="sr-only">Actions</span>}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            <TableBody view={view} />
          </tbody>
        </table>
      </div>

      {pages > 1 && (
        <nav className="flex items-center justify-between text-zinc-400" aria-label="Pages">
          <button
            type="button"
            disabled={state.page === 0}
            onClick={() => view.setPage(state.page - 1)}
            className="flex items-center gap-1 disabled:opacity-40"
          >
            <ChevronLeftIcon /> Prev
          </button>
          <span>{pageRange(state.page, state.total)}</span>
          <button
            type="button"
            disabled={lastPage}
            onClick={() => view.setPage(state.page + 1)}
            className="flex items-center gap-1 disabled:opacity-40"
          >
            Next <ChevronRightIcon />
          </button>
        </nav>
      )}
    </section>
  );
}
