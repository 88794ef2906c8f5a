import { AlertTriangle } from "lucide-react";
import type { ShieldReport } from "../../shield";
import { pluralS } from "../common/derive";

export function ReportBox({ report }: { report: ShieldReport }) {
  return (
    <div role="status" className="rounded border border-amber-700 bg-amber-950/30 px-2 py-1.5 text-[10px] text-amber-200">
      <div className="flex items-center gap-1 font-bold">
        <AlertTriangle size={11} />
        {`${report.threatCount} issue${pluralS(report.threatCount)} neutralised before send`}
      </div>
      <ul className="mt-1">
        {report.threats.map((threat, index) => (
          <li key={index}>{`• ${threat}`}</li>
        ))}
      </ul>
      <p className="mt-1 text-amber-400/70">The cleaned text was sent. Only the category was logged — never the content.</p>
    </div>
  );
}
